#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace juce
{
    // Lets GoogleTest print strings and string arrays as text in its failure messages.
    inline void PrintTo (const String& text, std::ostream* os)
    {
        *os << '"' << text.toStdString() << '"';
    }

    inline void PrintTo (const StringArray& strings, std::ostream* os)
    {
        *os << '{';

        for (int i = 0; i < strings.size(); ++i)
        {
            *os << (i > 0 ? ", " : " ");
            PrintTo (strings[i], os);
        }

        *os << " }";
    }
} // namespace juce

namespace testing_support
{
    // A fresh folder under the system's temporary location, deleted with the object.
    class TempFolder
    {
    public:
        TempFolder();
        ~TempFolder();
        const juce::File& get() const { return folder; }

    private:
        juce::File folder;
        JUCE_DECLARE_NON_COPYABLE (TempFolder)
    };

    // Sets an environment variable for the object's lifetime and restores the old value (or its absence).
    class ScopedEnv
    {
    public:
        ScopedEnv (const char* name, const juce::String& value);
        ~ScopedEnv();

    private:
        juce::String name, oldValue;
        bool hadValue = false;
        JUCE_DECLARE_NON_COPYABLE (ScopedEnv)
    };

    // Every variable through which libcurl could be told of a proxy, each set for the object's
    // lifetime: to its value in the map, or else to nothing, whatever the machine running the tests has set.
    class ScopedProxyEnvironment
    {
    public:
        explicit ScopedProxyEnvironment (const std::map<juce::String, juce::String>& values);

    private:
        std::vector<std::unique_ptr<ScopedEnv>> variables;
        JUCE_DECLARE_NON_COPYABLE (ScopedProxyEnvironment)
    };

    // A temporary HOME (and XDG_CACHE_HOME inside it) for the object's lifetime.
    class TempHome
    {
    public:
        TempHome();
        const juce::File& get() const { return folder.get(); }

    private:
        TempFolder folder;
        ScopedEnv home, cache;
    };

    // Puts a folder first on PATH for the object's lifetime.
    class ScopedPathPrefix
    {
    public:
        explicit ScopedPathPrefix (const juce::File& folder);

    private:
        ScopedEnv path;
    };

    // Writes an executable stand-in NAME into folder that records each call's arguments
    // into logFile (one argument per line, a line "--" after each call) and exits with exitCode.
    juce::File writeRecordingTool (const juce::File& folder,
                                   const juce::String& name,
                                   const juce::File& logFile,
                                   int exitCode = 0);

    // The calls recorded by writeRecordingTool: one StringArray of arguments per call. An argument
    // "--" cannot be told from the end of a call.
    std::vector<juce::StringArray> readRecordedCalls (const juce::File& logFile);

    // A self-signed certificate for 127.0.0.1 and its key, made by the openssl command in folder.
    struct TlsFiles
    {
        juce::File certificate, key;
    };

    TlsFiles makeLocalCertificate (const juce::File& folder);

    // A real HTTP server process (tests/support/http_server.py) on 127.0.0.1, serving root;
    // with TlsFiles, an https one.
    class HttpTestServer
    {
    public:
        explicit HttpTestServer (const juce::File& root);
        HttpTestServer (const juce::File& root, const TlsFiles& tls);

        // Each connection sends a file's body at no more than this many bytes a second.
        HttpTestServer (const juce::File& root, juce::int64 bytesPerSecond);
        ~HttpTestServer();

        int port() const { return serverPort; }
        juce::String url (const juce::String& path) const; // "http://127.0.0.1:PORT" + path (https with TLS)
        juce::StringArray requests() const; // request paths served so far, in order
        juce::StringArray ranges() const; // each request's Range header ("bytes=N-"), empty when none

    private:
        juce::ChildProcess process;
        juce::File log;
        int serverPort = 0;
        bool secure = false;

        void start (const juce::File& root, const juce::StringArray& extraArguments);
        juce::StringArray logColumn (int column) const;

        JUCE_DECLARE_NON_COPYABLE (HttpTestServer)
    };

    // Debian's nginx (tests/support/nginx_server.py) on 127.0.0.1, serving root as a lab's mirror would.
    class NginxTestServer
    {
    public:
        explicit NginxTestServer (const juce::File& root);
        ~NginxTestServer();

        int port() const { return serverPort; }
        juce::String url (const juce::String& path) const; // "http://127.0.0.1:PORT" + path
        juce::StringArray requests() const; // request paths served so far, in order

    private:
        juce::ChildProcess process;
        juce::File log;
        int serverPort = 0;

        JUCE_DECLARE_NON_COPYABLE (NginxTestServer)
    };

    // A real HTTP proxy process (tests/support/proxy_server.py) on 127.0.0.1 that reaches 127.0.0.1
    // alone: it opens CONNECT tunnels, as clients ask for https, and forwards requests that name an
    // absolute http address, as clients send for http.
    class ProxyTestServer
    {
    public:
        ProxyTestServer();
        ~ProxyTestServer();

        juce::String address() const; // "http://127.0.0.1:PORT", as http_proxy names a proxy

        // What it was asked, in order: "CONNECT 127.0.0.1:PORT" or "GET http://127.0.0.1:PORT/path".
        juce::StringArray requests() const;

    private:
        juce::ChildProcess process;
        juce::File log;
        int serverPort = 0;

        JUCE_DECLARE_NON_COPYABLE (ProxyTestServer)
    };

    // A local port on which nothing listens (bound then released).
    int unusedPort();

    // Lowers the largest file this process may write, as a full disk would stop it, and ignores
    // the signal that would otherwise end the process; both are restored afterwards.
    class ScopedFileSizeLimit
    {
    public:
        explicit ScopedFileSizeLimit (rlim_t bytes);
        ~ScopedFileSizeLimit();

    private:
        rlimit saved {};
        void (*savedHandler) (int) = nullptr;
        JUCE_DECLARE_NON_COPYABLE (ScopedFileSizeLimit)
    };

    // The threads this process runs now.
    int threadCount();

    // Moves the process into a fresh, empty working folder for the object's lifetime, then back,
    // and removes the folder. Each test process runs in one (children started meanwhile too), so
    // that a file written to a relative path lands there instead of in the build tree, and shows.
    class ScratchWorkingFolder
    {
    public:
        ScratchWorkingFolder();
        ~ScratchWorkingFolder();
        const juce::File& get() const { return folder.get(); }

    private:
        juce::File previous;
        TempFolder folder;
        JUCE_DECLARE_NON_COPYABLE (ScratchWorkingFolder)
    };

    // Fails the current test, naming what is there, unless the working folder is empty: for tests
    // of code that writes files, which must all go where they belong. The test runners also check
    // it once more after the last test.
    void expectWorkingFolderEmpty();

    // For the test runners: after the last test, whatever lies in the working folder is a fault.
    class NoStrayFiles : public ::testing::Environment
    {
    public:
        void TearDown() override { expectWorkingFolderEmpty(); }
    };

    // Every path under a folder with what it holds: a file's bytes, a link's target, a folder's
    // mode. Two snapshots differ exactly when something was written, removed or changed.
    std::map<juce::String, juce::String> snapshotOf (const juce::File& folder);

    // A file's bytes, and its permission bits (-1 when it cannot be read).
    juce::MemoryBlock contentsOf (const juce::File& file);

    // A fixed, non-repeating-looking pattern of bytes, so that a shifted or shortened copy never matches.
    juce::MemoryBlock patternBytes (size_t size, int seed);
    int fileMode (const juce::File& file);

    // Bytes that no compressor shrinks, the same for the same seed.
    juce::MemoryBlock randomBytes (size_t size, juce::int64 seed);
    // The same bytes as text, for an archive entry's contents.
    std::string randomText (juce::int64 seed, size_t size);

    // A UTC time as catalogues and roots write it: 2026-12-23T10:00:00Z.
    juce::String isoUtc (juce::Time time);

    // Milliseconds since a high-resolution tick count.
    double millisecondsSince (juce::int64 ticks);

    // What a program run by runProgram printed and how it ended.
    struct ProgramRun
    {
        int exitCode = -1;
        juce::String out, err;

        juce::StringArray errLines() const;
    };

    // Runs a program in folder, with stdout and stderr kept apart.
    ProgramRun runProgram (const juce::File& folder, const juce::String& program, const juce::StringArray& arguments);

    // A mount namespace of its own, kept open for the object's lifetime by a process that waits in
    // it: a shell script sets its mounts up first (a tmpfs, a bind mount), as root of the namespace.
    // This process reaches them through the waiting process's root, at seen (path).
    class MountNamespace
    {
    public:
        explicit MountNamespace (const juce::String& setUpScript);
        ~MountNamespace();

        // False where this machine allows no mount namespace, or the script failed: why is in problem.
        bool isReady() const { return ready; }
        const juce::String& problem() const { return failure; }

        // A path of the namespace, as this process reaches it.
        juce::File seen (const juce::File& path) const;

    private:
        juce::ChildProcess process;
        int pid = -1;
        bool ready = false;
        juce::String failure;
        JUCE_DECLARE_NON_COPYABLE (MountNamespace)
    };

    // Polls the condition from a thread that runs no message loop, until it holds or the time is up.
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 20000);
} // namespace testing_support
