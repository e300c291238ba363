/*
 * Gives tests a controlled setting and takes it down again. Most classes here are scope-bound: the
 * constructor changes process-wide state (environment, working folder, file size limit) or starts
 * a child process, and the destructor undoes it, so objects that change the same state must end in
 * reverse order. The servers share one path: a Python script is started, its port is read from the
 * first line it prints, URLs are built from that port, and the requests are read back from a log
 * file the child was told to write. A child that cannot be started becomes a test failure or a
 * stored message, not an exception, so callers carry on with port 0 or an empty result.
 */
#include "TestSupport.h"

#include <ctime>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support
{
    namespace
    {
        // Only makes up a path; the caller creates the file or folder. The fresh Uuid keeps test
        // processes that run at the same time apart, and the suffix comes last so that ".log"
        // stays a file extension.
        juce::File uniqueTempChild (const juce::String& prefix, const juce::String& suffix = {})
        {
            return juce::File::getSpecialLocation (juce::File::tempDirectory)
                .getChildFile (prefix + juce::Uuid().toString() + suffix);
        }

        // Starts one of the Python servers in support/ and reads the port it reports once it listens; 0
        // (and a failure) when it doesn't.
        int startSupportServer (juce::ChildProcess& process,
                                const juce::String& script,
                                const juce::StringArray& arguments)
        {
            // juce::File wants an absolute path, so the macro has to hold one. The script is then
            // found even after ScratchWorkingFolder has moved the process elsewhere.
            const juce::File path (juce::String (VORLANE_TEST_SUPPORT_DIR) + "/" + script);

            // The system's interpreter directly: a version manager's shim on PATH can cost a second per start.
            const juce::File systemPython ("/usr/bin/python3");
            const juce::String python =
                systemPython.existsAsFile() ? systemPython.getFullPathName() : juce::String ("python3");

            juce::StringArray command { python, path.getFullPathName() };
            command.addArray (arguments);

            // Only stdout is asked for, so what Python writes to stderr cannot get in front of the
            // port line.
            if (! process.start (command, juce::ChildProcess::wantStdOut))
            {
                ADD_FAILURE() << "could not start " << python << " " << path.getFullPathName();
                return 0;
            }

            // The pipe is read through a buffered FILE whose fread waits for the whole request: one byte at a time.
            juce::String line;

            // Ends at the line feed or when the pipe closes, so a script that dies early ends the
            // loop. One that stays alive must print a whole line, or this waits for it.
            for (char c = 0; process.readProcessOutput (&c, 1) == 1 && c != '\n';)
                line += c;

            // "PORT 40123" gives 40123. Another line, an empty one, or text that is no number
            // after the prefix gives 0, which counts as a failure below.
            const auto port =
                line.startsWith ("PORT ") ? line.fromFirstOccurrenceOf ("PORT ", false, false).getIntValue() : 0;

            if (port <= 0)
                ADD_FAILURE() << "the test server " << script << " did not report its port, it said: " << line;

            return port;
        }

        void stopSupportServer (juce::ChildProcess& process)
        {
            // False when the start failed or the server has already ended, so the destructors can
            // call this whatever became of the child.
            if (process.isRunning())
            {
                process.kill();
                process.waitForProcessToFinish (5000); // reaps it
            }
        }

        juce::StringArray linesOf (const juce::File& log)
        {
            // The line feed that ends the log leaves an empty last token, which is removed here,
            // as are blank lines. A log that cannot be read gives an empty list.
            juce::StringArray lines;
            lines.addTokens (log.loadFileAsString(), "\n", {});
            lines.removeEmptyStrings();
            return lines;
        }

        juce::String shellQuoted (const juce::String& text)
        {
            // Within single quotes the shell expands nothing, but a single quote ends them. Each
            // one is therefore written as close, escaped quote, reopen: it's becomes 'it'\''s'.
            return "'" + text.replace ("'", "'\\''") + "'";
        }
    } // namespace

    //==============================================================================
    TempFolder::TempFolder() : folder (uniqueTempChild ("vorlane-test-"))
    {
        folder.createDirectory();
    }

    TempFolder::~TempFolder()
    {
        folder.deleteRecursively();
    }

    //==============================================================================
    ScratchWorkingFolder::ScratchWorkingFolder() : previous (juce::File::getCurrentWorkingDirectory())
    {
        // If the move fails, the test is marked as failed but the process stays in its previous
        // folder.
        if (! folder.get().setAsCurrentWorkingDirectory())
            ADD_FAILURE() << "could not move into " << folder.get().getFullPathName();
    }

    ScratchWorkingFolder::~ScratchWorkingFolder()
    {
        // Runs before the folder member is destroyed, so the process has already left the folder
        // when TempFolder deletes it.
        previous.setAsCurrentWorkingDirectory();
    }

    void expectWorkingFolderEmpty()
    {
        const auto folder = juce::File::getCurrentWorkingDirectory();
        juce::StringArray names; // hidden ones included

        // Not recursive: a stray subfolder is reported by its own name, without what it holds.
        for (const auto& entry :
             juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        // Directory order is arbitrary; sorting keeps the failure message the same from run to
        // run.
        names.sort (false);
        EXPECT_TRUE (names.isEmpty()) << "stray files in the working folder " << folder.getFullPathName() << ": "
                                      << names.joinIntoString (", ");
    }

    //==============================================================================
    ScopedEnv::ScopedEnv (const char* variableName, const juce::String& value) : name (variableName)
    {
        // The old value is copied before setenv, which may invalidate the pointer getenv returned.
        // hadValue tells a variable that was set to nothing from one that was not set at all.
        if (const char* old = std::getenv (variableName))
        {
            hadValue = true;
            oldValue = juce::String::fromUTF8 (old);
        }

        ::setenv (variableName, value.toRawUTF8(), 1);
    }

    ScopedEnv::~ScopedEnv()
    {
        // A variable that was empty becomes empty again; one that did not exist is removed rather
        // than left empty.
        if (hadValue)
            ::setenv (name.toRawUTF8(), oldValue.toRawUTF8(), 1);
        else
            ::unsetenv (name.toRawUTF8());
    }

    ScopedProxyEnvironment::ScopedProxyEnvironment (const std::map<juce::String, juce::String>& values)
    {
        // Each ScopedEnv sits behind a unique_ptr because it cannot be copied or moved, which a
        // growing vector would need. The names are all different, so the order in which they are
        // restored does not matter.
        for (const auto* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                  "no_proxy", "NO_PROXY" })
        {
            // With a map that holds only "http_proxy", that variable gets its value and the other
            // seven become empty. The lookup is case-sensitive: "HTTP_PROXY" needs an entry of its
            // own.
            const auto found = values.find (name);
            variables.push_back (
                std::make_unique<ScopedEnv> (name, found != values.end() ? found->second : juce::String()));
        }
    }

    //==============================================================================
    TempHome::TempHome()
        : home ("HOME", folder.get().getFullPathName()),
          cache ("XDG_CACHE_HOME", folder.get().getChildFile (".cache").getFullPathName())
    {}

    //==============================================================================
    ScopedPathPrefix::ScopedPathPrefix (const juce::File& folder)
        : path ("PATH",
                folder.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"))
    {}

    //==============================================================================
    juce::File
        writeRecordingTool (const juce::File& folder, const juce::String& name, const juce::File& logFile, int exitCode)
    {
        // The folder may be missing. In the script, printf reuses its format for each argument, so
        // a call with the arguments a and "b c" appends the lines a, b c and --, and a call
        // without arguments appends -- alone. The >> keeps the calls made before.
        folder.createDirectory();
        auto tool = folder.getChildFile (name);

        // printf rather than echo: the arguments must arrive byte for byte, quotes and $(...) included.
        const juce::String script = "#!/bin/sh\n"
                                    "printf '%s\\n' \"$@\" -- >> "
                                    + shellQuoted (logFile.getFullPathName()) + "\n" + "exit " + juce::String (exitCode)
                                    + "\n";

        // The byte count leaves out the terminating zero. The mode is set after writing, since the
        // file has to exist first, and without the execute bits the tool could not be started by
        // name.
        tool.replaceWithData (script.toRawUTF8(), script.getNumBytesAsUTF8());
        ::chmod (tool.getFullPathName().toRawUTF8(), 0755);
        return tool;
    }

    // Splits the log itself instead of using linesOf, which drops empty lines: here an empty line
    // is an empty argument and has to be kept.
    std::vector<juce::StringArray> readRecordedCalls (const juce::File& logFile)
    {
        std::vector<juce::StringArray> calls;
        juce::StringArray current;
        juce::StringArray lines;
        lines.addTokens (logFile.loadFileAsString(), "\n", {});

        // The text ends in a line feed, which leaves one empty token behind the last "--".
        if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1);

        for (auto& line : lines)
        {
            // The lines a, (empty), --, -- give two calls: one with the arguments "a" and "", and
            // one with none. Lines after the last "--" belong to a call not yet fully recorded and
            // are left out. An argument with a line feed in it comes back as two.
            if (line == "--")
            {
                calls.push_back (current);
                current.clear();
            }
            else
            {
                current.add (line);
            }
        }

        return calls;
    }

    //==============================================================================
    TlsFiles makeLocalCertificate (const juce::File& folder)
    {
        // The paths are settled before openssl runs and are returned on failure too, so a caller
        // may hold names of files that do not exist.
        TlsFiles files { folder.getChildFile ("server-cert.pem"), folder.getChildFile ("server-key.pem") };
        juce::ChildProcess openssl;

        // The arguments go as an array, without a shell, so the paths need no quoting. -nodes
        // leaves the key without a passphrase, which nobody would be there to type. The address is
        // also put in subjectAltName, where clients look when they check a certificate against an
        // IP address.
        if (! openssl.start (juce::StringArray { "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                                 files.key.getFullPathName(), "-out",
                                                 files.certificate.getFullPathName() },
                             juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            ADD_FAILURE() << "could not run openssl";
            return files;
        }

        // Read to the end before waiting: a child that fills the pipe would block and never
        // finish. The text also explains a failure below.
        const auto said = openssl.readAllProcessOutput();

        // The exit code means something only once the process has ended, so the wait comes first
        // in the condition.
        if (! openssl.waitForProcessToFinish (30000) || openssl.getExitCode() != 0
            || ! files.certificate.existsAsFile())
            ADD_FAILURE() << "openssl could not make a certificate: " << said;

        return files;
    }

    //==============================================================================
    HttpTestServer::HttpTestServer (const juce::File& root) : log (uniqueTempChild ("vorlane-http-", ".log"))
    {
        start (root, {});
    }

    HttpTestServer::HttpTestServer (const juce::File& root, const TlsFiles& tls)
        : log (uniqueTempChild ("vorlane-http-", ".log")), secure (true)
    {
        // The child needs --tls to speak https, and secure makes url() name that scheme; the two
        // have to be set together.
        start (root, { "--tls", tls.certificate.getFullPathName(), tls.key.getFullPathName() });
    }

    HttpTestServer::HttpTestServer (const juce::File& root, juce::int64 bytesPerSecond)
        : log (uniqueTempChild ("vorlane-http-", ".log"))
    {
        start (root, { "--rate", juce::String (bytesPerSecond) });
    }

    void HttpTestServer::start (const juce::File& root, const juce::StringArray& extraArguments)
    {
        // The log exists before the server does, so requests() finds an empty file, not a missing
        // one, before the first request.
        log.create();
        juce::StringArray arguments { "--root", root.getFullPathName(), "--log", log.getFullPathName() };
        arguments.addArray (extraArguments);
        serverPort = startSupportServer (process, "http_server.py", arguments);
    }

    HttpTestServer::~HttpTestServer()
    {
        // The child goes first: while it runs it could write to the log again after the deletion.
        stopSupportServer (process);
        log.deleteFile();
    }

    juce::String HttpTestServer::url (const juce::String& path) const
    {
        return (secure ? "https" : "http") + juce::String ("://127.0.0.1:") + juce::String (serverPort) + path;
    }

    // The log has a line per request: its path, then a tab and its Range header when it had one.
    juce::StringArray HttpTestServer::logColumn (int column) const
    {
        // The line "/a", tab, "bytes=5-" gives "/a" for column 0 and "bytes=5-" for column 1. A
        // line without a tab gives itself and then an empty string, so both columns have one entry
        // per request and requests()[i] goes with ranges()[i].
        juce::StringArray values;

        for (const auto& line : linesOf (log))
            values.add (column == 0 ? line.upToFirstOccurrenceOf ("\t", false, false)
                                    : line.fromFirstOccurrenceOf ("\t", false, false));

        return values;
    }

    juce::StringArray HttpTestServer::requests() const
    {
        return logColumn (0);
    }

    // createTempFile only picks an unused name; the file itself is made in the body.
    NginxTestServer::NginxTestServer (const juce::File& root) : log (juce::File::createTempFile (".nginx-log"))
    {
        log.create();
        serverPort = startSupportServer (process, "nginx_server.py",
                                         { "--root", root.getFullPathName(), "--log", log.getFullPathName() });
    }

    NginxTestServer::~NginxTestServer()
    {
        stopSupportServer (process);
        log.deleteFile();
    }

    juce::String NginxTestServer::url (const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String (serverPort) + path;
    }

    juce::StringArray NginxTestServer::requests() const
    {
        juce::StringArray paths;

        // Anything after a tab is cut off; a line without one is taken whole.
        for (const auto& line : linesOf (log))
            paths.add (line.upToFirstOccurrenceOf ("\t", false, false));

        return paths;
    }

    juce::StringArray HttpTestServer::ranges() const
    {
        return logColumn (1);
    }

    //==============================================================================
    ProxyTestServer::ProxyTestServer() : log (uniqueTempChild ("vorlane-proxy-", ".log"))
    {
        log.create();
        serverPort = startSupportServer (process, "proxy_server.py", { "--log", log.getFullPathName() });
    }

    ProxyTestServer::~ProxyTestServer()
    {
        stopSupportServer (process);
        log.deleteFile();
    }

    juce::String ProxyTestServer::address() const
    {
        return "http://127.0.0.1:" + juce::String (serverPort);
    }

    juce::StringArray ProxyTestServer::requests() const
    {
        // The lines are returned uncut, since the method and the target together make up an entry.
        return linesOf (log);
    }

    //==============================================================================
    int unusedPort()
    {
        // The socket is bound but never listens. Once it is closed the port is free but not
        // reserved, so a test should use it soon. Failure at any step gives 0.
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);

        if (fd < 0)
            return 0;

        sockaddr_in address {};
        address.sin_family = AF_INET;
        // Port 0 asks the kernel to choose a free port; getsockname then tells which one it was.
        address.sin_port = 0;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        int port = 0;

        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);

        ::close (fd);
        return port;
    }
    //==============================================================================
    ScopedFileSizeLimit::ScopedFileSizeLimit (rlim_t bytes)
    {
        ::getrlimit (RLIMIT_FSIZE, &saved);
        // Writing past the limit raises SIGXFSZ, which ends the process by default; ignored, it
        // lets the write fail with an error the code under test can handle. It is ignored before
        // the limit drops, so no write in between can end the process.
        savedHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        // Only the soft limit changes. The hard one stays as it was, so the destructor may raise
        // the soft limit again without privileges.
        lowered.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &lowered);
    }

    ScopedFileSizeLimit::~ScopedFileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &saved);
        // Last, in the reverse of the constructor's order: the signal stays ignored until the old
        // limit is back.
        std::signal (SIGXFSZ, savedHandler);
    }

    int threadCount()
    {
        juce::StringArray lines;
        // The kernel writes a line such as "Threads:", tab, "7", which gives 7 below. Where this
        // file or line does not exist, the result is -1.
        juce::File ("/proc/self/status").readLines (lines);

        for (auto& line : lines)
            if (line.startsWith ("Threads:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();

        return -1;
    }

    //==============================================================================
    juce::MemoryBlock contentsOf (const juce::File& file)
    {
        // Stays empty when the file cannot be read, so a missing file and an empty one look the
        // same to the caller.
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
    {
        juce::MemoryBlock block (size);
        juce::Random (seed).fillBitsRandomly (block.getData(), block.getSize());
        return block;
    }

    // Takes the seed first and the size second, the other way round from randomBytes. Both are
    // integers, so swapped arguments would compile.
    std::string randomText (juce::int64 seed, size_t size)
    {
        const auto block = randomBytes (size, seed);
        // Built with an explicit length because the bytes may include zeros, at which a plain C
        // string would end.
        return std::string (static_cast<const char*> (block.getData()), block.getSize());
    }

    juce::String isoUtc (juce::Time time)
    {
        // The fraction of a second is dropped, not rounded: 1999 ms counts as second 1.
        const auto seconds = (std::time_t) (time.toMilliseconds() / 1000);
        std::tm fields {};
        gmtime_r (&seconds, &fields);
        // A date with a four-digit year takes 20 characters and a terminator, so 32 bytes are
        // enough.
        char text[32] = {};
        std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &fields);
        return text;
    }

    double millisecondsSince (juce::int64 ticks)
    {
        // The argument must come from getHighResolutionTicks; the tick unit is not milliseconds.
        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - ticks) * 1000.0;
    }

    bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto start = juce::Time::getHighResolutionTicks();

        // Checked before the first sleep, so a condition that already holds returns at once. It
        // runs on the calling thread, possibly many times, so it should be cheap and repeatable.
        while (! condition())
        {
            // One more look after the deadline, in case the condition came true since the last
            // check, as it can when this thread was held up.
            if (millisecondsSince (start) > timeoutMs)
                return condition();

            juce::Thread::sleep (2);
        }

        return true;
    }

    int fileMode (const juce::File& file)
    {
        struct stat info = {};
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
        // 0100644 becomes 0644. stat follows a link, so the mode is the target's.
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
    }

    juce::MemoryBlock patternBytes (size_t size, int seed)
    {
        juce::MemoryBlock block (size);
        auto* bytes = static_cast<juce::uint8*> (block.getData());

        // The first term alone repeats every 256 bytes; the second moves each block of 512 on by
        // 7. With seed 0, byte 0 is 0, byte 1 is 31 and byte 512 is 7, so a copy that is off by
        // one block differs.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (juce::uint8) ((i * 31 + (i >> 9) * 7 + (size_t) seed) & 0xff);

        return block;
    }

    juce::StringArray ProgramRun::errLines() const
    {
        juce::StringArray lines;
        lines.addLines (err);
        lines.removeEmptyStrings();
        return lines;
    }

    ProgramRun runProgram (const juce::File& folder, const juce::String& program, const juce::StringArray& arguments)
    {
        // Beside the folder, not in it, so the run leaves no extra file among those a test may
        // inspect: /tmp/x gets /tmp/x.stderr.
        const auto errFile = folder.getSiblingFile (folder.getFileName() + ".stderr");
        // The second "sh" fills $0, so the folder is $1 and the error file $2; after the shift,
        // "$@" is the program and its arguments. As separate words they need no quoting. exec
        // replaces the shell, so the exit code and a kill concern the program itself. If cd fails,
        // the program is not run.
        juce::StringArray command { "/bin/sh",
                                    "-c",
                                    "cd \"$1\" && err=\"$2\" && shift 2 && exec \"$@\" 2>\"$err\"",
                                    "sh",
                                    folder.getFullPathName(),
                                    errFile.getFullPathName(),
                                    program };
        command.addArray (arguments);

        ProgramRun run;
        juce::ChildProcess process;

        if (! process.start (command, juce::ChildProcess::wantStdOut))
        {
            ADD_FAILURE() << "could not start " << program;
            return run;
        }

        // Returns when stdout closes, so the thirty seconds below count only from then. The pipe
        // has to be emptied first, or a talkative program would block.
        run.out = process.readAllProcessOutput();

        if (! process.waitForProcessToFinish (30000))
        {
            // The caller still gets what was printed, with exitCode left at -1.
            ADD_FAILURE() << "it did not finish: " << program << " " << arguments.joinIntoString (" ");
            process.kill();
            return run;
        }

        run.exitCode = (int) process.getExitCode();
        run.err = errFile.loadFileAsString();
        errFile.deleteFile();
        return run;
    }
    // The first output line is the shell's pid, which stays valid because exec turns that shell
    // into sleep. The set-up script's output goes to stderr to keep it out of these lines, and the
    // && chain prints "ready" only if the script succeeded.
    MountNamespace::MountNamespace (const juce::String& setUpScript)
    {
        // Its own pid in the first line, so that its root can be reached; then its mounts, then it waits.
        const auto script = "echo $$ && (" + setUpScript + ") >&2 && echo ready && exec sleep 600";
        juce::StringArray command { "unshare" };

        // Mounting needs root. Another user gets it inside a new user namespace, where this option
        // maps them to root.
        if (::geteuid() != 0)
            command.add ("--map-root-user");

        // Private propagation keeps the mounts made inside from showing up outside.
        command.addArray ({ "--mount", "--propagation", "private", "/bin/sh", "-c", script });

        if (! process.start (command, juce::ChildProcess::wantStdOut))
        {
            failure = "unshare could not be started";
            return;
        }

        juce::String out;
        char byte = 0;

        // Stops at "ready" or when the pipe closes because a step failed. Reading on after "ready"
        // would block, as sleep holds the pipe open. The cast through unsigned char keeps bytes
        // above 127 from becoming negative.
        while (! out.contains ("ready\n") && process.readProcessOutput (&byte, 1) == 1)
            out += juce::String::charToString ((juce::juce_wchar) (unsigned char) byte);

        // "4711", line feed, "ready", line feed gives pid 4711 and ready true. If unshare itself
        // fails there is no pid line, and the number is 0.
        pid = out.upToFirstOccurrenceOf ("\n", false, false).getIntValue();
        ready = out.contains ("ready\n") && pid > 0;

        if (! ready)
            failure = "no mount namespace here: " + out.trim();
    }

    MountNamespace::~MountNamespace()
    {
        if (process.isRunning())
            process.kill();

        // Reaps the child. The namespace and its mounts go away once no process is left in it.
        process.waitForProcessToFinish (5000);
    }

    juce::File MountNamespace::seen (const juce::File& path) const
    {
        // With pid 4711, /mnt/a becomes /proc/4711/root/mnt/a. This works only while the waiting
        // process lives, so isReady() has to be true first.
        return juce::File ("/proc/" + juce::String (pid) + "/root" + path.getFullPathName());
    }

    std::map<juce::String, juce::String> snapshotOf (const juce::File& folder)
    {
        // Keyed by the path relative to the folder, so snapshots of two different folders can be
        // compared as well.
        std::map<juce::String, juce::String> items;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        {
            const auto& file = entry.getFile();
            const auto path = file.getRelativePathFrom (folder);
            struct stat info = {};
            ::lstat (file.getFullPathName().toRawUTF8(), &info);

            // lstat does not follow links, so a link is recorded by where it points and not by the
            // target's contents. The word in front keeps a file whose text looks like a path from
            // matching a link.
            if (S_ISLNK (info.st_mode))
                items[path] = "link " + file.getLinkedTarget().getFullPathName();
            else if (S_ISREG (info.st_mode))
                items[path] = "file " + file.loadFileAsString();
            else
                items[path] = "mode " + juce::String ((int) info.st_mode);
        }

        return items;
    }

} // namespace testing_support
