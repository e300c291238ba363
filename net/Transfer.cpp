#include "net/Transfer.h"

#include "files/Descriptor.h"
#include "net/BandwidthCap.h"
#include "net/Sha256.h"
#include "net/TransferSink.h"
#include "net/WebAddress.h"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vorcenter
{
    namespace
    {
        using Clock = std::chrono::steady_clock;

        constexpr long receiveBufferSize = 512 * 1024;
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
        Worker (Transfer& ownerIn,
                const juce::String& addressIn,
                Options optionsIn,
                TransferSink* sinkIn,
                std::function<void()> callback)
            : owner (ownerIn),
              address (addressIn),
              options (std::move (optionsIn)),
              sink (sinkIn),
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

        //==============================================================================
        void run()
        {
            auto result = transfer();

            // A range past the server's file (a partial file that is already whole, or a file that
            // shrank) starts over from zero rather than keeping or overwriting what is held.
            if (rangeRefused && ! stopRequested)
            {
                mayResume = rangeRefused = connected = inHeaders = responseBegun = false;
                resumeOffset = 0;
                resumeValidator = {};
                digest.reset();
                stopOutcome = Outcome::running;
                errorText = {};
                result = transfer();
            }

            // Whatever the transfer ended with, a stop asked for meanwhile wins.
            if (stopRequested)
                result = Outcome::cancelled;

            if (sinkTakes)
            {
                sinkTakes = false;

                if (const auto verdict = sink->end (result == Outcome::answered); ! verdict.isAccepted())
                    result = stopRequested ? Outcome::cancelled : fail (outcomeOf (verdict), verdict.reason);
            }

            if (result == Outcome::answered)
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
            if (options.allowFiles && address.startsWithIgnoreCase ("file://"))
                return readFile();

            const auto scheme = webSchemeOf (address);

            if (scheme.isEmpty())
                return fail (Outcome::couldNotStart, "not an http or https address: " + address);

            if (multi == nullptr)
                return fail (Outcome::couldNotStart, "libcurl could not be set up");

            std::unique_ptr<CURL, EasyHandleDeleter> handle (curl_easy_init());

            if (handle == nullptr)
                return fail (Outcome::couldNotStart, "libcurl could not be set up");

            easy = handle.get();

            if (sink != nullptr)
                prepareResume();

            if (stopRequested)
                return Outcome::cancelled;

            std::unique_ptr<curl_slist, HeaderListDeleter> headers;

            if (resumeOffset > 0)
                headers.reset (curl_slist_append (nullptr, ("If-Range: " + resumeValidator).toRawUTF8()));

            configure (scheme, headers.get());
            curl_multi_add_handle (multi, easy);
            auto result = poll();

            // An empty body calls no body callback, and a sink must still hear of it.
            if (result == Outcome::answered && ! responseBegun && ! beginBody())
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

            // No proxy option is ever set: libcurl reads http_proxy, https_proxy, all_proxy and
            // no_proxy itself, and customers behind a company's proxy rely on that.

            // Removing a handle whose name look-up is still running would otherwise wait for the
            // system's resolver, for many seconds when a name server doesn't answer.
            curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);

            if (options.connectTimeoutMs > 0)
                curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) options.connectTimeoutMs);

            if (options.lowSpeedBytesPerSecond > 0 && options.lowSpeedSeconds > 0)
            {
                // libcurl can't tell a slow server from turns waited for under a cap: up to 16 transfers
                // may share a low cap evenly before one of them is taken for a slow server.
                auto lowSpeed = (juce::int64) options.lowSpeedBytesPerSecond;

                if (options.cap != nullptr && options.cap->getRate() > 0)
                    lowSpeed = juce::jmax ((juce::int64) 1, juce::jmin (lowSpeed, options.cap->getRate() / 16));

                curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, (long) lowSpeed);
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
                return Outcome::answered;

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
        // A mirror's folder: the file is read as a server would send it, into memory or the sink,
        // continuing what the sink holds when the file is still the one it came from.
        Outcome readFile()
        {
            const auto path = localPathOf (address);

            if (path.isEmpty())
                return fail (Outcome::couldNotStart, "not a file address: " + address);

            const Descriptor in (::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat s;

            if (! in.isOpen() && (errno == ENOENT || errno == ENOTDIR))
                return answerMissing();

            if (! in.isOpen() || ::fstat (in.get(), &s) != 0 || ! S_ISREG (s.st_mode))
                return fail (Outcome::couldNotStart, "not a regular file: " + path);

            responseBegun = true;
            const auto size = (juce::int64) s.st_size;
            const auto validator = "\"" + juce::String ((juce::int64) s.st_dev) + "-"
                                   + juce::String ((juce::int64) s.st_ino) + "-" + juce::String (size) + "-"
                                   + juce::String ((juce::int64) s.st_mtime) + "\"";
            juce::int64 from = 0;

            if (sink != nullptr)
            {
                const auto kept = sink->kept();

                if (kept.size > 0 && kept.size <= size && kept.validator == validator)
                {
                    const auto take = [this] (const char* data, size_t n)
                    {
                        digest.update (data, n);
                        return ! stopRequested;
                    };

                    if (! options.hash || sink->replayKept (kept.size, take))
                        from = kept.size;
                    else
                        digest.reset();
                }

                TransferSink::Answer answer { from > 0 ? 206 : 200, from, size, validator };
                const auto verdict = sink->begin (answer);
                httpStatus = answer.status;

                if (verdict.kind == TransferSink::Verdict::Kind::cannotWrite)
                    return fail (outcomeOf (verdict), verdict.reason);

                resumedFrom = from;
                owner.received = from;
                owner.total = size;

                if (! verdict.isAccepted())
                    return fail (outcomeOf (verdict), verdict.reason);

                sinkTakes = true;
            }
            else
            {
                httpStatus = 200;
                owner.total = size;

                if (size > 0)
                    body.setSize ((size_t) juce::jmin (size, trustedLengthAtMost));

                if (options.maxBytes > 0 && size > (juce::int64) options.maxBytes)
                    return fail (Outcome::tooLarge, "the file holds " + juce::String (size) + " bytes, more than "
                                                        + juce::String ((juce::int64) options.maxBytes));
            }

            juce::HeapBlock<char> buffer ((size_t) receiveBufferSize);

            for (auto offset = from; offset < size;)
            {
                if (stopRequested)
                    return Outcome::cancelled;

                const auto got =
                    ::pread (in.get(), buffer.get(),
                             (size_t) juce::jmin ((juce::int64) receiveBufferSize, size - offset), (off_t) offset);

                if (got < 0 && errno == EINTR)
                    continue;

                if (got <= 0)
                    return fail (Outcome::failed, "the file could not be read to its end: " + path);

                if (! receiveBody (buffer.get(), (size_t) got))
                    return stopOutcome;

                offset += got;
            }

            return Outcome::answered;
        }

        // A file that isn't there answers as a server would: 404, with nothing in the body.
        Outcome answerMissing()
        {
            responseBegun = true;
            httpStatus = 404;

            if (sink != nullptr)
            {
                if (const auto verdict = sink->begin ({ 404, 0, 0, {} }); ! verdict.isAccepted())
                    return fail (outcomeOf (verdict), verdict.reason);

                sinkTakes = true;
            }

            return Outcome::answered;
        }

        //==============================================================================
        // Resuming needs a validator and, when hashing, the digest of what the sink already holds.
        void prepareResume()
        {
            const auto kept = sink->kept();

            if (! mayResume || kept.size <= 0 || ! isUsableValidator (kept.validator))
                return;

            const auto take = [this] (const char* data, size_t size)
            {
                digest.update (data, size);
                return ! stopRequested;
            };

            if (options.hash && ! sink->replayKept (kept.size, take))
            {
                digest.reset();
                return;
            }

            resumeOffset = kept.size;
            resumeValidator = kept.validator;
        }

        static Outcome outcomeOf (const TransferSink::Verdict& verdict)
        {
            return verdict.kind == TransferSink::Verdict::Kind::wrongSize ? Outcome::wrongSize : Outcome::writeFailed;
        }

        // Called from the callbacks: the sink refused, and the transfer ends with its reason.
        bool refusedBy (const TransferSink::Verdict& verdict)
        {
            sinkTakes = false;
            return stopWith (outcomeOf (verdict), verdict.reason);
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

            if (options.cap == nullptr)
                return keep (data, size);

            // Under a cap the body passes on in pieces, each when the cap gives it its turn. A stop
            // while waiting ends the transfer, and run() calls it cancelled.
            const auto piece = options.cap->pieceSize();

            for (size_t done = 0; done < size; done += piece)
            {
                const auto length = juce::jmin (piece, size - done);

                if (! options.cap->take (length, stopRequested) || ! keep (data + done, length))
                    return false;
            }

            // Waiting for turns is not the server's silence.
            lastActivity = Clock::now();
            return true;
        }

        bool keep (const char* data, size_t size)
        {
            if (options.hash)
                digest.update (data, size);

            if (sink != nullptr)
            {
                if (const auto verdict = sink->write (data, size); ! verdict.isAccepted())
                    return refusedBy (verdict);
            }
            else
            {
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

            if (sink == nullptr)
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

            TransferSink::Answer answer;
            answer.status = (int) statusSoFar();

            if (resumeOffset > 0 && answer.status == 416)
            {
                rangeRefused = true;
                return stopWith (Outcome::failed, "the server has no such range");
            }

            const auto rangeStart = contentRangeStart();
            const auto continues = resumeOffset > 0 && answer.status == 206 && rangeStart == resumeOffset;

            // Anything but the continuation asked for starts the sink over; a part that was not asked
            // for leaves it empty, and the transfer fails.
            if (! continues && answer.status == 206 && rangeStart != 0)
            {
                if (const auto verdict = sink->begin (answer); ! verdict.isAccepted())
                    return refusedBy (verdict);

                sinkTakes = true;
                return stopWith (Outcome::failed, "the server sent a part that was not asked for");
            }

            if (continues)
            {
                answer.from = resumeOffset;
                answer.total = length >= 0 ? resumeOffset + length : -1;
            }
            else
            {
                answer.total = length;

                if (resumeOffset > 0 && options.hash)
                    digest.reset();
            }

            // A range's own total counts where the server gives one.
            if (const auto whole = contentRangeTotal(); answer.status == 206 && whole >= 0)
                answer.total = whole;

            answer.validator = validatorOf (answer.status);
            const auto verdict = sink->begin (answer);

            // Progress counts the answer once the sink could take it, even to refuse its length.
            if (verdict.kind == TransferSink::Verdict::Kind::cannotWrite)
                return refusedBy (verdict);

            resumedFrom = answer.from;
            owner.received = answer.from;
            owner.total = answer.total;

            if (! verdict.isAccepted())
                return refusedBy (verdict);

            sinkTakes = true;
            return true;
        }

        // Only a strong entity tag or a date can guard a range request.
        juce::String validatorOf (long status) const
        {
            if (status != 200 && status != 206)
                return {};

            const auto etag = header ("ETag");
            const auto validator = etag.startsWith ("\"") ? etag : header ("Last-Modified");
            return isUsableValidator (validator) ? validator : juce::String();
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
        TransferSink* const sink; // null: the body goes into memory
        const std::function<void()> onFinished;
        const Clock::time_point started;

        std::atomic<bool> stopRequested { false };
        CURLM* multi = nullptr;

        // Everything below belongs to the worker thread until `finished` is set.
        CURL* easy = nullptr;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        bool connected = false, everConnected = false, inHeaders = false, responseBegun = false;
        bool sinkTakes = false; // the sink accepted the answer and refused nothing since
        Clock::time_point lastActivity;
        Outcome stopOutcome = Outcome::running;

        juce::int64 resumeOffset = 0;
        juce::String resumeValidator;
        bool mayResume = true, rangeRefused = false;
        Sha256 digest;
        size_t bodySize = 0;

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
        : worker (std::make_unique<Worker> (*this, address, std::move (options), nullptr, std::move (onFinished)))
    {
        worker->start();
    }

    Transfer::Transfer (const juce::String& address,
                        Options options,
                        TransferSink& sink,
                        std::function<void()> onFinished)
        : worker (std::make_unique<Worker> (*this, address, std::move (options), &sink, std::move (onFinished)))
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
} // namespace vorcenter
