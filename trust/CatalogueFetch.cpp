#include "trust/CatalogueFetch.h"

#include "net/Transfer.h"
#include "trust/Admission.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace vorcenter
{

    namespace
    {
        // A signature is base64: anything but printable ASCII and white space makes it no signature.
        juce::String signatureText (const juce::MemoryBlock& bytes)
        {
            for (size_t i = 0; i < bytes.getSize(); ++i)
            {
                const auto c = (unsigned char) bytes[i];

                if (c >= 0x7f || (c < 0x20 && c != '\n' && c != '\r' && c != '\t'))
                    return {};
            }

            return juce::String (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }
    } // namespace

    //==============================================================================
    // One fetch: its transfers, and a thread that waits for them and then checks and parses what came.
    class CatalogueFetch::Job
    {
    public:
        Job (CatalogueFetch& ownerIn, juce::uint64 numberIn, const juce::String& address, std::function<void()> probe)
            : number (numberIn),
              owner (ownerIn),
              key (ownerIn.key),
              parseProbe (std::move (probe)),
              transfersLeft (ownerIn.isKeyed() ? 2 : 1)
        {
            Transfer::Options options;
            options.maxBytes = maxCatalogueBytes;
            options.connectTimeoutMs = connectTimeLimitMs;
            options.totalTimeoutMs = fetchTimeLimitMs;

            if (owner.isKeyed())
            {
                auto signatureOptions = options;
                signatureOptions.maxBytes = maxSignatureBytes;
                signature = std::make_unique<Transfer> (address + ".sig", std::move (signatureOptions),
                                                        [this] { transferEnded(); });
            }

            catalogue = std::make_unique<Transfer> (address, std::move (options), [this] { transferEnded(); });

            // Started last: the thread reads the transfers only once both pointers are set.
            worker = std::thread ([this] { run(); });
        }

        ~Job()
        {
            stop();
            worker.join();
        }

        // Asks the fetch to end; its result is no longer handed over. True when its thread is already
        // checking or parsing, which it finishes first; otherwise the thread ends at once.
        bool stop()
        {
            bool busy = false;
            {
                const std::lock_guard<std::mutex> guard (lock);
                stopping = true;
                busy = working;
            }
            wake.notify_all();

            catalogue->cancel();

            if (signature != nullptr)
                signature->cancel();

            return busy;
        }

        bool hasEnded() const { return ended.load(); }

        const juce::uint64 number;

    private:
        CatalogueFetch& owner;
        const juce::String key;
        const std::function<void()> parseProbe;

        std::mutex lock;
        std::condition_variable wake;
        int transfersLeft;
        bool stopping = false, working = false;
        std::atomic<bool> ended { false };

        std::unique_ptr<Transfer> catalogue, signature;
        std::thread worker;

        bool isStopping()
        {
            const std::lock_guard<std::mutex> guard (lock);
            return stopping;
        }

        // On a transfer's thread; a cancelled transfer doesn't call it.
        void transferEnded()
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                --transfersLeft;
            }
            wake.notify_all();
        }

        void run()
        {
            {
                std::unique_lock<std::mutex> guard (lock);
                wake.wait (guard, [this] { return stopping || transfersLeft == 0; });
                working = ! stopping;
            }

            if (working)
            {
                auto result = examine();
                const std::lock_guard<std::mutex> guard (lock);

                if (! stopping)
                    owner.deliver (number, std::move (result));
            }

            ended = true;
            owner.triggerAsyncUpdate();
        }

        Result examine()
        {
            Result result;

            if (catalogue->getOutcome() != Transfer::Outcome::answered)
                return result;

            const auto& bytes = catalogue->getBody();
            Catalogue parsed;

            if (key.isEmpty())
            {
                if (parseProbe != nullptr)
                    parseProbe();

                parsed = parseCatalogue (bytes);
            }
            else
            {
                // An error page or an empty answer is no catalogue, signed or not.
                if (catalogue->getHttpStatus() != 200 || bytes.isEmpty())
                    return result;

                juce::String signatureBase64;

                if (signature->getOutcome() == Transfer::Outcome::answered && signature->getHttpStatus() == 200)
                    signatureBase64 = signatureText (signature->getBody());

                const auto verdict = Admission::admit (bytes, signatureBase64, key, juce::Time::getCurrentTime(),
                                                       owner.highestSerial(), parsed, parseProbe);

                if (verdict != Admission::Verdict::admitted && verdict != Admission::Verdict::unreadable)
                {
                    result.outcome = Outcome::unverified;
                    return result;
                }
            }

            if (! parsed.ok)
            {
                result.outcome = Outcome::unusable;
                return result;
            }

            if (key.isNotEmpty())
            {
                // A superseded fetch records nothing.
                if (isStopping())
                    return result;

                // Another fetch may have applied a higher serial since the check.
                if (! owner.admitSerial (parsed.serial))
                {
                    result.outcome = Outcome::unverified;
                    return result;
                }
            }

            result.outcome = Outcome::usable;
            result.catalogue = std::move (parsed);
            return result;
        }

        JUCE_DECLARE_NON_COPYABLE (Job)
    };

    //==============================================================================
    CatalogueFetch::CatalogueFetch (juce::String siteAddress,
                                    juce::String publicKeyBase64,
                                    juce::File settingsFile,
                                    std::function<void (Result)> onResultIn)
        : catalogueAddress (siteAddress + "/center/manifest.json"),
          key (publicKeyBase64.trim()),
          settings (std::move (settingsFile)),
          onResult (std::move (onResultIn))
    {}

    CatalogueFetch::~CatalogueFetch()
    {
        // Every thread ends before this object does, so none can hand anything over to it.
        current.reset();
        retired.clear();
        cancelPendingUpdate();
    }

    void CatalogueFetch::start()
    {
        if (current != nullptr)
        {
            // A fetch still waiting for its answer ends at once; one that is parsing ends when the
            // parse does, off the message thread, and is joined then.
            if (current->stop() && ! current->hasEnded())
                retired.push_back (std::move (current));

            current.reset();
        }

        current = std::make_unique<Job> (*this, ++jobsStarted, catalogueAddress, parseProbe);
    }

    void CatalogueFetch::deliver (juce::uint64 job, Result result)
    {
        const std::lock_guard<std::mutex> guard (handOver);
        deliveredJob = job;
        delivered = std::move (result);
    }

    void CatalogueFetch::handleAsyncUpdate()
    {
        retired.erase (
            std::remove_if (retired.begin(), retired.end(), [] (const auto& job) { return job->hasEnded(); }),
            retired.end());

        juce::uint64 job = 0;
        Result result;
        {
            const std::lock_guard<std::mutex> guard (handOver);
            std::swap (job, deliveredJob);
            std::swap (result, delivered);
        }

        if (current == nullptr || job != current->number)
            return;

        current.reset();

        if (result.outcome == Outcome::usable && isKeyed())
        {
            const std::lock_guard<std::mutex> guard (settingsLock);
            result.settingsTrouble = settings.takeWarning();
        }

        onResult (std::move (result));
    }

    juce::int64 CatalogueFetch::highestSerial()
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        return settings.highestSerial();
    }

    bool CatalogueFetch::admitSerial (juce::int64 serial)
    {
        const std::lock_guard<std::mutex> guard (settingsLock);

        if (serial < settings.highestSerial())
            return false;

        settings.rememberSerial (serial);
        return true;
    }
} // namespace vorcenter
