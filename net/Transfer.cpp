#include "net/Transfer.h"

#include "net/Sha256.h"
#include "net/WebAddress.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        using Clock = std::chrono::steady_clock;

        constexpr long receiveBufferSize = 512 * 1024;
        constexpr size_t writeBufferSize = 512 * 1024;
        constexpr int rehashBufferSize = 1 << 20;
        constexpr long maxRedirects = 5;
        constexpr int longestPollMs = 1000;
        constexpr juce::int64 trustedLengthAtMost = 64 * 1024 * 1024;

        // Done once for the process and never undone: a cleanup at exit would race any handle
        // that another part of the program still holds.
        bool curlIsReady()
        {
            static const bool ready = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
            return ready;
        }

        // A decimal header value, or -1 when it is missing or not a plain number.
        juce::int64 nonNegativeNumber (const juce::String& text)
        {
            return text.isNotEmpty() && text.containsOnly ("0123456789") ? text.getLargeIntValue() : -1;
        }

        int millisecondsUntil (Clock::time_point deadline, Clock::time_point now)
        {
            const juce::int64 left = std::chrono::ceil<std::chrono::milliseconds> (deadline - now).count();
            return (int) juce::jlimit ((juce::int64) 0, (juce::int64) longestPollMs, left);
        }

        // A validator is sent back in a header: anything that could break the header line is refused.
        bool isUsableValidator (const juce::String& text)
        {
            if (text.isEmpty() || text.length() > 200)
                return false;

            for (auto c : text)
                if (c < 0x20 || c > 0x7e)
                    return false;

            return true;
        }

        struct EasyHandleDeleter
        {
            void operator() (CURL* easy) const { curl_easy_cleanup (easy); }
        };

        struct HeaderListDeleter
        {
            void operator() (curl_slist* list) const { curl_slist_free_all (list); }
        };
    } // namespace

    //==============================================================================
    struct Transfer::Worker
    {
        Worker (Transfer& ownerIn, const juce::String& addressIn, Options optionsIn, std::function<void()> callback)
            : owner (ownerIn),
              address (addressIn),
              options (std::move (optionsIn)),
              onFinished (std::move (callback)),
              started (Clock::now())
        {
            if (curlIsReady())
                multi = curl_multi_init();
        }

        // Not in the constructor: onFinished may ask the Transfer for results, which go through its pointer to us.
        void start()
        {
            thread = std::thread ([this] { run(); });
        }

        ~Worker()
        {
            stop();

            if (thread.joinable())
                thread.join();

            if (multi != nullptr)
                curl_multi_cleanup (multi);
        }

        void stop()
        {
            stopRequested = true;

            if (multi != nullptr)
                curl_multi_wakeup (multi);
        }

        bool isFileTransfer() const { return ownsFile() || options.descriptor >= 0; }
        bool ownsFile() const { return options.file != juce::File(); }

        //==============================================================================
        void run()
        {
            auto result = transfer();

            // Whatever the transfer ended with, a stop asked for meanwhile wins.
            if (stopRequested)
                result = Outcome::cancelled;

            if (result == Outcome::done && isFileTransfer() && options.expectedSize > 0
                && owner.received.load() != options.expectedSize)
                result = fail (Outcome::wrongSize, "the body ended at " + juce::String (owner.received.load())
                                                       + " bytes, not " + juce::String (options.expectedSize));

            if (isFileTransfer())
                result = settleFile (result);

            if (result == Outcome::done)
            {
                body.setSize (bodySize);

                if (options.hash)
                    sha256 = digest.finishHex();
            }
            else
            {
                body.reset();
            }

            outcome = result;
            owner.finished = true;

            if (result != Outcome::cancelled && ! stopRequested && onFinished != nullptr)
                onFinished();
        }

        Outcome transfer()
        {
            const auto scheme = webSchemeOf (address);

            if (scheme.isEmpty())
                return fail (Outcome::couldNotStart, "not an http or https address: " + address);

            if (multi == nullptr)
                return fail (Outcome::couldNotStart, "libcurl could not be set up");

            std::unique_ptr<CURL, EasyHandleDeleter> handle (curl_easy_init());

            if (handle == nullptr)
                return fail (Outcome::couldNotStart, "libcurl could not be set up");

            easy = handle.get();

            if (isFileTransfer() && options.resume)
                prepareResume();

            if (stopRequested)
                return Outcome::cancelled;

            std::unique_ptr<curl_slist, HeaderListDeleter> headers;

            if (resumeOffset > 0)
                headers.reset (curl_slist_append (nullptr, ("If-Range: " + resumeValidator).toRawUTF8()));

            configure (scheme, headers.get());
            curl_multi_add_handle (multi, easy);
            auto result = poll();

            // An empty body calls no body callback, and a file must still come out of it.
            if (result == Outcome::done && ! responseBegun && ! beginBody())
                result = stopOutcome;

            httpStatus = statusSoFar();
            curl_multi_remove_handle (multi, easy);
            easy = nullptr;
            return result;
        }

        void configure (const juce::String& scheme, curl_slist* headers)
        {
            curl_easy_setopt (easy, CURLOPT_URL, address.toRawUTF8());
            curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
            curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt (easy, CURLOPT_MAXREDIRS, maxRedirects);
            curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt (easy, CURLOPT_BUFFERSIZE, receiveBufferSize);
            curl_easy_setopt (easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
            curl_easy_setopt (easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
            curl_easy_setopt (easy, CURLOPT_USERAGENT, "VorlaneCenter");
            curl_easy_setopt (easy, CURLOPT_ERRORBUFFER, errorBuffer);

            // Removing a handle whose name look-up is still running would otherwise wait for the
            // system's resolver, for many seconds when a name server doesn't answer.
            curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);

            if (options.connectTimeoutMs > 0)
                curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) options.connectTimeoutMs);

            if (options.lowSpeedBytesPerSecond > 0 && options.lowSpeedSeconds > 0)
            {
                curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, (long) options.lowSpeedBytesPerSecond);
                curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) options.lowSpeedSeconds);
            }

            if (options.certificateFile != juce::File())
            {
                curl_easy_setopt (easy, CURLOPT_CAINFO, options.certificateFile.getFullPathName().toRawUTF8());
                curl_easy_setopt (easy, CURLOPT_CAPATH, nullptr);
            }

            if (resumeOffset > 0)
            {
                curl_easy_setopt (easy, CURLOPT_RANGE, (juce::String (resumeOffset) + "-").toRawUTF8());
                curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers);
            }

            curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &Worker::bodyCallback);
            curl_easy_setopt (easy, CURLOPT_WRITEDATA, this);
            curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &Worker::headerCallback);
            curl_easy_setopt (easy, CURLOPT_HEADERDATA, this);
            curl_easy_setopt (easy, CURLOPT_PREREQFUNCTION, &Worker::connectedCallback);
            curl_easy_setopt (easy, CURLOPT_PREREQDATA, this);
        }

        Outcome poll()
        {
            const auto stallLimit = std::chrono::milliseconds (juce::jmax (1, options.stallTimeoutMs));
            const auto deadline = started + std::chrono::milliseconds (options.totalTimeoutMs);

            for (;;)
            {
                int stillRunning = 0;

                if (curl_multi_perform (multi, &stillRunning) != CURLM_OK)
                    return fail (Outcome::failed, "libcurl's transfer loop failed");

                if (stillRunning == 0)
                    break;

                if (stopRequested)
                    return Outcome::cancelled;

                const auto now = Clock::now();
                auto wakeAt = now + std::chrono::milliseconds (longestPollMs);

                // The stall clock runs only while a connection stands: connecting has its own limit.
                if (connected)
                {
                    if (now - lastActivity >= stallLimit)
                        return fail (Outcome::failed, "no data for " + juce::String (options.stallTimeoutMs) + " ms");

                    wakeAt = juce::jmin (wakeAt, lastActivity + stallLimit);
                }

                if (options.totalTimeoutMs > 0)
                {
                    if (now >= deadline)
                        return fail (everConnected ? Outcome::failed : Outcome::couldNotStart,
                                     "not done within " + juce::String (options.totalTimeoutMs) + " ms");

                    wakeAt = juce::jmin (wakeAt, deadline);
                }

                curl_multi_poll (multi, nullptr, 0, millisecondsUntil (wakeAt, now), nullptr);
            }

            CURLcode result = CURLE_OK;
            int messagesLeft = 0;

            while (auto* message = curl_multi_info_read (multi, &messagesLeft))
                if (message->msg == CURLMSG_DONE)
                    result = message->data.result;

            // The callbacks stopped it, and said why.
            if (stopOutcome != Outcome::running)
                return stopOutcome;

            if (result == CURLE_OK)
                return Outcome::done;

            juce::String text (curl_easy_strerror (result));

            if (errorBuffer[0] != 0)
                text << ": " << juce::String::fromUTF8 (errorBuffer);

            // A refused or unresolvable address, a failed connect or a certificate that can't be
            // trusted never got as far as a request.
            return fail (everConnected ? Outcome::failed : Outcome::couldNotStart, text);
        }

        Outcome fail (Outcome result, const juce::String& text)
        {
            errorText = text;
            return result;
        }

        // Called from the callbacks: the transfer ends with this outcome.
        bool stopWith (Outcome result, const juce::String& text)
        {
            if (stopOutcome == Outcome::running)
            {
                stopOutcome = result;
                errorText = text;
            }

            return false;
        }

        //==============================================================================
        // Resuming needs a validator and, when hashing, the digest of what the file already holds.
        void prepareResume()
        {
            const auto in = ownsFile() ? ::open (options.file.getFullPathName().toRawUTF8(),
                                                 O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)
                                       : options.descriptor;
            struct stat s;
            const auto size = in >= 0 && ::fstat (in, &s) == 0 && S_ISREG (s.st_mode) ? (juce::int64) s.st_size : 0;
            const auto validator =
                ownsFile() ? validatorFileFor (options.file).loadFileAsString().trim() : options.resumeValidator;

            if (size > 0 && isUsableValidator (validator))
            {
                if (! options.hash || rehash (in, size))
                {
                    resumeOffset = size;
                    resumeValidator = validator;
                }
                else
                {
                    digest.reset();
                }
            }

            if (ownsFile() && in >= 0)
                ::close (in);
        }

        bool rehash (int in, juce::int64 size)
        {
            juce::HeapBlock<char> buffer (rehashBufferSize);
            juce::int64 done = 0;

            while (done < size && ! stopRequested)
            {
                const auto got =
                    ::pread (in, buffer.get(), (size_t) juce::jmin ((juce::int64) rehashBufferSize, size - done), done);

                if (got < 0 && errno == EINTR)
                    continue;

                if (got <= 0)
                    return false;

                digest.update (buffer.get(), (size_t) got);
                done += got;
            }

            return done == size;
        }

        //==============================================================================
        static int connectedCallback (void* user, char*, char*, int, int)
        {
            auto& self = *static_cast<Worker*> (user);
            self.connected = self.everConnected = true;
            self.lastActivity = Clock::now();
            return CURL_PREREQFUNC_OK;
        }

        static size_t headerCallback (char* data, size_t, size_t size, void* user)
        {
            return static_cast<Worker*> (user)->receiveHeaderLine (data, size) ? size : 0;
        }

        static size_t bodyCallback (char* data, size_t, size_t size, void* user)
        {
            return static_cast<Worker*> (user)->receiveBody (data, size) ? size : 0;
        }

        bool receiveHeaderLine (const char* data, size_t size)
        {
            lastActivity = Clock::now();

            if (size >= 5 && std::memcmp (data, "HTTP/", 5) == 0)
            {
                inHeaders = true;
                return true;
            }

            // Trailers after a chunked body also end in a blank line, but open no header block.
            const auto blank = (size == 2 && data[0] == '\r' && data[1] == '\n') || (size == 1 && data[0] == '\n');

            if (! blank || ! inHeaders)
                return true;

            inHeaders = false;
            const auto status = statusSoFar();

            if (status < 200)
                return true;

            // libcurl follows this one itself (or fails), and skips its body.
            if (status >= 300 && status < 400 && header ("Location").isNotEmpty())
            {
                connected = false;
                return true;
            }

            return responseBegun || beginBody();
        }

        bool receiveBody (const char* data, size_t size)
        {
            lastActivity = Clock::now();

            if (! responseBegun && ! beginBody())
                return false;

            if (isFileTransfer())
            {
                if (options.expectedSize > 0 && owner.received.load() + (juce::int64) size > options.expectedSize)
                    return stopWith (Outcome::wrongSize,
                                     "the body runs past " + juce::String (options.expectedSize) + " bytes");

                if (pendingBytes + size > writeBufferSize && ! writePending())
                    return false;

                if (size >= writeBufferSize)
                {
                    if (! hashAndWrite (data, size))
                        return false;
                }
                else
                {
                    std::memcpy (pending.get() + pendingBytes, data, size);
                    pendingBytes += size;
                }
            }
            else
            {
                if (options.hash)
                    digest.update (data, size);

                if (options.maxBytes > 0 && bodySize + size > options.maxBytes)
                    return stopWith (Outcome::tooLarge, "the answer is larger than "
                                                            + juce::String ((juce::int64) options.maxBytes) + " bytes");

                // Doubling keeps an answer of unknown length from being copied at every piece.
                if (bodySize + size > body.getSize())
                    body.setSize (juce::jmax (bodySize + size, body.getSize() * 2, (size_t) 64 * 1024));

                std::memcpy (static_cast<char*> (body.getData()) + bodySize, data, size);
                bodySize += size;
            }

            owner.received += (juce::int64) size;
            return true;
        }

        // The final answer's headers are in: decide where its body goes.
        bool beginBody()
        {
            responseBegun = true;
            const auto length = nonNegativeNumber (header ("Content-Length"));

            if (! isFileTransfer())
            {
                if (options.maxBytes > 0 && length > (juce::int64) options.maxBytes)
                    return stopWith (Outcome::tooLarge, "the answer announces " + juce::String (length)
                                                            + " bytes, more than "
                                                            + juce::String ((juce::int64) options.maxBytes));

                // An announced length is believed only so far: the rest grows as it really arrives.
                if (length > 0)
                    body.setSize ((size_t) juce::jmin (length, trustedLengthAtMost));

                owner.total = length;
                return true;
            }

            const auto status = statusSoFar();
            const auto rangeStart = contentRangeStart();
            pending.malloc (writeBufferSize);

            if (resumeOffset > 0 && status == 206 && rangeStart == resumeOffset)
            {
                if (! openOutput (true))
                    return stopWith (Outcome::writeFailed,
                                     "the partial file changed, or can't be opened: " + fileName());

                resumedFrom = resumeOffset;
                owner.received = resumeOffset;
                owner.total = length >= 0 ? resumeOffset + length : -1;
            }
            else
            {
                // Anything but the continuation asked for starts the file over.
                if (status == 206 && rangeStart != 0)
                {
                    if (ownsFile())
                        discardPartial (options.file);
                    else if (::ftruncate (options.descriptor, 0) != 0)
                        return stopWith (Outcome::writeFailed, "could not empty " + fileName());

                    return stopWith (Outcome::failed, "the server sent a part that was not asked for");
                }

                if (resumeOffset > 0 && options.hash)
                    digest.reset();

                if (! openOutput (false))
                    return stopWith (Outcome::writeFailed, writeErrorText());

                owner.received = 0;
                owner.total = length;
            }

            // A range's own total counts where the server gives one.
            if (const auto whole = contentRangeTotal(); status == 206 && whole >= 0)
                owner.total = whole;

            const auto announced = owner.total.load();

            if (options.expectedSize > 0 && announced >= 0 && announced != options.expectedSize)
                return stopWith (Outcome::wrongSize, "the answer announces " + juce::String (announced) + " bytes, not "
                                                         + juce::String (options.expectedSize));

            keepValidator (status);
            return true;
        }

        juce::String fileName() const
        {
            return ownsFile() ? options.file.getFullPathName() : juce::String ("the given file");
        }

        // Continues the file at resumeOffset, or starts it empty.
        bool openOutput (bool resuming)
        {
            if (! ownsFile())
            {
                out = options.descriptor;
                struct stat s;

                if (resuming)
                    return ::fstat (out, &s) == 0 && (juce::int64) s.st_size == resumeOffset
                           && ::lseek (out, (off_t) resumeOffset, SEEK_SET) == (off_t) resumeOffset;

                // An empty file is left alone: truncating makes some file systems write the whole
                // file out when it is closed.
                return ::fstat (out, &s) == 0 && (s.st_size == 0 || ::ftruncate (out, 0) == 0)
                       && ::lseek (out, 0, SEEK_SET) == 0;
            }

            const auto name = options.file.getFullPathName().toRawUTF8();

            if (resuming)
            {
                out = ::open (name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
                return out >= 0 && ::lseek (out, 0, SEEK_END) == (off_t) resumeOffset;
            }

            discardPartial (options.file);
            out = ::open (name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            return out >= 0;
        }

        // Only a strong entity tag or a date can guard a range request.
        void keepValidator (long status)
        {
            juce::String validator;

            if (status == 200 || status == 206)
            {
                const auto etag = header ("ETag");
                validator = etag.startsWith ("\"") ? etag : header ("Last-Modified");
            }

            if (! isUsableValidator (validator))
                validator = {};

            if (! ownsFile())
            {
                if (options.onValidator != nullptr)
                    options.onValidator (validator);

                return;
            }

            const auto sideFile = validatorFileFor (options.file);

            if (validator.isNotEmpty()
                && sideFile.replaceWithData (validator.toRawUTF8(), validator.getNumBytesAsUTF8()))
                return;

            sideFile.deleteFile();
        }

        bool writePending()
        {
            const auto bytes = pendingBytes;
            pendingBytes = 0;
            return bytes == 0 || hashAndWrite (pending.get(), bytes);
        }

        // The digest takes the same large pieces as the file: while they are still in the cache,
        // and with far fewer calls than the 16 KiB pieces that libcurl hands over.
        bool hashAndWrite (const char* data, size_t size)
        {
            if (options.keepFreeBytes > 0)
            {
                struct statvfs space;

                if (::fstatvfs (out, &space) != 0
                    || (juce::int64) space.f_bavail * (juce::int64) space.f_frsize - (juce::int64) size
                           < options.keepFreeBytes)
                    return stopWith (Outcome::writeFailed, "the disk's free space would fall below "
                                                               + juce::String (options.keepFreeBytes) + " bytes");
            }

            if (options.hash)
                digest.update (data, size);

            while (size > 0)
            {
                const auto written = ::write (out, data, size);

                if (written < 0 && errno == EINTR)
                    continue;

                if (written <= 0)
                {
                    writeError = written < 0 ? errno : ENOSPC;
                    return stopWith (Outcome::writeFailed, writeErrorText());
                }

                data += written;
                size -= (size_t) written;
            }

            return true;
        }

        juce::String writeErrorText() const
        {
            juce::String text = "could not write " + fileName();

            if (writeError != 0)
                text << ": " << std::strerror (writeError);

            return text;
        }

        // What is left of the file once the transfer has ended one way or another.
        Outcome settleFile (Outcome result)
        {
            if (out >= 0)
            {
                // A cancelled or broken transfer keeps what it has for a later resume.
                if (result != Outcome::writeFailed && result != Outcome::wrongSize && ! writePending())
                    result = stopRequested ? Outcome::cancelled : Outcome::writeFailed;

                if (ownsFile())
                    ::close (out);

                out = -1;
            }

            if (! ownsFile())
                return result;

            if (result == Outcome::writeFailed || result == Outcome::wrongSize)
                discardPartial (options.file);
            else if (result == Outcome::done)
                validatorFileFor (options.file).deleteFile();

            return result;
        }

        //==============================================================================
        long statusSoFar() const
        {
            long status = 0;

            if (easy != nullptr)
                curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);

            return status;
        }

        // The last answer's header, or nothing.
        juce::String header (const char* name) const
        {
            curl_header* found = nullptr;

            if (curl_easy_header (easy, name, 0, CURLH_HEADER, -1, &found) == CURLHE_OK && found != nullptr)
                return juce::String::fromUTF8 (found->value).trim();

            return {};
        }

        // The LENGTH of "Content-Range: bytes FIRST-LAST/LENGTH", or -1.
        juce::int64 contentRangeTotal() const
        {
            const auto range = header ("Content-Range");
            return range.startsWithIgnoreCase ("bytes ")
                       ? nonNegativeNumber (range.fromLastOccurrenceOf ("/", false, false).trim())
                       : -1;
        }

        // The first byte of "Content-Range: bytes FIRST-LAST/LENGTH", or -1.
        juce::int64 contentRangeStart() const
        {
            const auto range = header ("Content-Range");

            if (! range.startsWithIgnoreCase ("bytes "))
                return -1;

            return nonNegativeNumber (range.substring (6).upToFirstOccurrenceOf ("-", false, false).trim());
        }

        //==============================================================================
        Transfer& owner;
        const juce::String address;
        Options options;
        const std::function<void()> onFinished;
        const Clock::time_point started;

        std::atomic<bool> stopRequested { false };
        CURLM* multi = nullptr;

        // Everything below belongs to the worker thread until `finished` is set.
        CURL* easy = nullptr;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        bool connected = false, everConnected = false, inHeaders = false, responseBegun = false;
        Clock::time_point lastActivity;
        Outcome stopOutcome = Outcome::running;

        juce::int64 resumeOffset = 0;
        juce::String resumeValidator;
        Sha256 digest;
        int out = -1, writeError = 0;
        juce::HeapBlock<char> pending;
        size_t pendingBytes = 0, bodySize = 0;

        Outcome outcome = Outcome::running;
        long httpStatus = 0;
        juce::MemoryBlock body;
        juce::String sha256, errorText;
        juce::int64 resumedFrom = 0;

        std::thread thread;

        JUCE_DECLARE_NON_COPYABLE (Worker)
    };

    //==============================================================================
    Transfer::Transfer (const juce::String& address, Options options, std::function<void()> onFinished)
        : worker (std::make_unique<Worker> (*this, address, std::move (options), std::move (onFinished)))
    {
        worker->start();
    }

    Transfer::~Transfer()
    {
        worker.reset();
    }

    void Transfer::cancel()
    {
        worker->stop();
    }

    Transfer::Outcome Transfer::getOutcome() const
    {
        return isFinished() ? worker->outcome : Outcome::running;
    }

    int Transfer::getHttpStatus() const
    {
        return isFinished() ? (int) worker->httpStatus : 0;
    }

    const juce::MemoryBlock& Transfer::getBody() const
    {
        static const juce::MemoryBlock nothing;
        return isFinished() ? worker->body : nothing;
    }

    juce::String Transfer::getSha256() const
    {
        return isFinished() ? worker->sha256 : juce::String();
    }

    juce::int64 Transfer::getResumedFrom() const
    {
        return isFinished() ? worker->resumedFrom : 0;
    }

    juce::String Transfer::getErrorText() const
    {
        return isFinished() ? worker->errorText : juce::String();
    }

    juce::File Transfer::validatorFileFor (const juce::File& partial)
    {
        return partial.getSiblingFile (partial.getFileName() + ".validator");
    }

    void Transfer::discardPartial (const juce::File& partial)
    {
        for (auto& file : { partial, validatorFileFor (partial) })
            if (file.existsAsFile())
                file.deleteFile();
    }
} // namespace vorcenter
