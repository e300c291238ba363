#include "trust/CatalogueFetch.h"

#include "net/SiteLayout.h"
#include "net/Transfer.h"
#include "trust/Admission.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace vorcenter
{

    namespace
    {
        // Signatures are base64 and hex: anything but printable ASCII and white space makes them none.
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
    // One fetch: a thread that walks the roots and then fetches, checks and parses the catalogue,
    // with at most a file and its signatures in transfer at a time.
    class CatalogueFetch::Job
    {
    public:
        Job (CatalogueFetch& ownerIn, juce::uint64 numberIn, std::function<void()> probe, int timeLimitMsIn)
            : number (numberIn),
              owner (ownerIn),
              parseProbe (std::move (probe)),
              timeLimitMs (timeLimitMsIn),
              mirrorPlaces (owner.mirrorPlaces),
              rootChain (owner.rootChain)
        {
            worker = std::thread ([this] { run(); });
        }

        ~Job()
        {
            stop();
            worker.join();
        }

        // Asks the fetch to end; its result is no longer handed over. True when its thread is already
        // checking or parsing the catalogue, which it finishes first; otherwise the thread ends at once.
        bool stop()
        {
            bool busy = false;
            {
                const std::lock_guard<std::mutex> guard (lock);
                stopping = true;
                busy = working;

                for (auto* transfer : { body.get(), signature.get() })
                    if (transfer != nullptr)
                        transfer->cancel();
            }
            wake.notify_all();
            return busy;
        }

        bool hasEnded() const { return ended.load(); }

        const juce::uint64 number;

    private:
        CatalogueFetch& owner;
        const std::function<void()> parseProbe;
        const int timeLimitMs;
        const MirrorList::Places mirrorPlaces;
        const bool rootChain;

        // The source being read (the site, or a mirror) and its own time limit.
        juce::String source;
        bool fromMirror = false;
        double deadline = 0;

        std::mutex lock;
        std::condition_variable wake;
        int transfersLeft = 0;
        bool stopping = false, working = false;
        std::atomic<bool> ended { false };

        // The file in transfer and its signatures; replaced only by the job's thread, under the lock.
        std::unique_ptr<Transfer> body, signature;
        std::thread worker;

        enum class Fetched
        {
            answered, // both transfers ended: look at each
            stopped,
            outOfTime
        };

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

        // Fetches a file, and its .sig when withSignatures, each within its size and the time the
        // fetch has left.
        Fetched fetch (const juce::String& address, size_t maxBytes, bool withSignatures)
        {
            const auto left = (int) (deadline - juce::Time::getMillisecondCounterHiRes());

            if (left <= 0)
                return Fetched::outOfTime;

            Transfer::Options options;
            options.allowFiles = fromMirror;
            options.maxBytes = maxBytes;
            options.connectTimeoutMs = juce::jmin (connectTimeLimitMs, left);
            options.totalTimeoutMs = left;

            std::unique_ptr<Transfer> oldBody, oldSignature;
            {
                const std::lock_guard<std::mutex> guard (lock);

                if (stopping)
                    return Fetched::stopped;

                // Both ended already: their threads call nothing more.
                oldBody = std::move (body);
                oldSignature = std::move (signature);
                transfersLeft = withSignatures ? 2 : 1;

                if (withSignatures)
                {
                    auto signatureOptions = options;
                    signatureOptions.maxBytes = maxSignatureBytes;
                    signature = std::make_unique<Transfer> (address + ".sig", std::move (signatureOptions),
                                                            [this] { transferEnded(); });
                }

                body = std::make_unique<Transfer> (address, std::move (options), [this] { transferEnded(); });
            }

            oldBody.reset();
            oldSignature.reset();

            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [this] { return stopping || transfersLeft == 0; });
            return stopping ? Fetched::stopped : Fetched::answered;
        }

        void run()
        {
            auto result = examine();
            {
                const std::lock_guard<std::mutex> guard (lock);

                if (! stopping)
                    owner.deliver (number, std::move (result));
            }

            ended = true;
            owner.triggerAsyncUpdate();
        }

        // Marks the thread as checking, not waiting: a superseded fetch then finishes the check
        // off the message thread. False when the fetch has been stopped already.
        bool startWorking()
        {
            const std::lock_guard<std::mutex> guard (lock);
            working = ! stopping;
            return working;
        }

        void stopWorking()
        {
            const std::lock_guard<std::mutex> guard (lock);
            working = false;
        }

        bool answeredWith (const Transfer& transfer, int status) const
        {
            return transfer.getOutcome() == Transfer::Outcome::answered && transfer.getHttpStatus() == status;
        }

        juce::String signaturesFetched() const
        {
            return answeredWith (*signature, 200) ? signatureText (signature->getBody()) : juce::String();
        }

        // From the newest root trusted to the last one the site has, each accepted and kept in turn.
        // The newest, or nothing with the outcome when the walk is refused or can't end.
        std::optional<Root> walk (Outcome& outcome, std::vector<Signed>& chain)
        {
            outcome = Outcome::unverified;
            const auto newest = owner.newestRoot();
            auto trusted = rootChain ? owner.builtInRoot : newest;

            for (int step = 0; trusted && step < maxRootSteps; ++step)
            {
                const auto address =
                    source + "/" + SiteLayout::rootsPath + juce::String (trusted->version + 1) + ".json";

                if (fetch (address, Root::maxBytes, true) != Fetched::answered || ! startWorking())
                    return std::nullopt;

                if (body->getOutcome() == Transfer::Outcome::couldNotStart)
                {
                    outcome = Outcome::offline;
                    return std::nullopt;
                }

                // No next root. Some stores answer a missing file with 403 or 410 rather than 404.
                if (answeredWith (*body, 404) || answeredWith (*body, 403) || answeredWith (*body, 410))
                    break;

                // Anything else, a file too large or too slow included, is no root.
                if (! answeredWith (*body, 200))
                    return std::nullopt;

                auto check = Admission::admitRoot (*trusted, body->getBody(), signaturesFetched());

                if (check.verdict != Admission::RootVerdict::accepted)
                    return std::nullopt;

                owner.rememberRoot (*check.root);

                if (rootChain)
                    chain.push_back ({ body->getBody(), signaturesFetched(), check.root->version });

                trusted = std::move (check.root);
                stopWorking();
            }

            // A chain that stops below a root this machine took already would roll it back.
            if (rootChain && trusted && newest && trusted->version < newest->version)
                return std::nullopt;

            return trusted;
        }

        // The site first; a keyed build's catalogue, being signed, may also come from a mirror when
        // the site has no usable one (offline, or a room without a network).
        Result examine()
        {
            auto result = examineAt (owner.site, false);

            if (result.outcome == Outcome::usable || ! owner.isKeyed() || isStopping())
                return result;

            const auto mirrors = MirrorList::read (mirrorPlaces);
            result.mirrorWarning = mirrors.getWarning();

            // Told apart by how far each got: a refusal says more than no answer.
            const auto rank = [] (Outcome o) { return o == Outcome::unverified ? 2 : o == Outcome::unusable ? 1 : 0; };

            for (const auto& mirror : mirrors.getAddresses())
            {
                if (isStopping())
                    break;

                auto fromMirrorResult = examineAt (mirror, true);
                fromMirrorResult.mirrorWarning = result.mirrorWarning;

                if (fromMirrorResult.outcome == Outcome::usable)
                    return fromMirrorResult;

                if (rank (fromMirrorResult.outcome) > rank (result.outcome))
                    result.outcome = fromMirrorResult.outcome;
            }

            return result;
        }

        Result examineAt (const juce::String& sourceAddress, bool isMirror)
        {
            source = sourceAddress;
            fromMirror = isMirror;
            deadline = juce::Time::getMillisecondCounterHiRes() + timeLimitMs;
            stopWorking();

            Result result;
            const auto keyed = owner.isKeyed();
            std::optional<Root> root;

            if (keyed && ! (root = walk (result.outcome, result.roots)))
                return result;

            result.outcome = Outcome::offline;

            if (fetch (source + "/" + SiteLayout::cataloguePath, maxCatalogueBytes, keyed) != Fetched::answered
                || ! startWorking() || body->getOutcome() != Transfer::Outcome::answered)
                return result;

            const auto& bytes = body->getBody();
            Catalogue parsed;

            if (! keyed)
            {
                if (parseProbe != nullptr)
                    parseProbe();

                parsed = parseCatalogue (bytes);
            }
            else
            {
                // An error page or an empty answer is no catalogue, signed or not.
                if (body->getHttpStatus() != 200 || bytes.isEmpty())
                    return result;

                const auto& keySet = root->catalogue.keyIds;
                const auto verdict = Admission::admit (bytes, signaturesFetched(), *root, juce::Time::getCurrentTime(),
                                                       owner.highestSerial (keySet), parsed, parseProbe);

                if (verdict != Admission::Verdict::admitted && verdict != Admission::Verdict::unreadable)
                {
                    result.outcome = Outcome::unverified;
                    return result;
                }

                if (parsed.ok)
                {
                    // A superseded fetch records nothing.
                    if (isStopping())
                        return result;

                    // Another fetch may have applied a higher serial since the check.
                    if (! owner.admitSerial (parsed.serial, keySet))
                    {
                        result.outcome = Outcome::unverified;
                        return result;
                    }
                }
            }

            if (! parsed.ok)
            {
                result.outcome = Outcome::unusable;
                return result;
            }

            result.outcome = Outcome::usable;
            result.catalogue = std::move (parsed);
            result.admitted = { bytes, keyed ? signaturesFetched() : juce::String(), 0 };
            result.source = source;
            result.limitRate = owner.limitRate();
            return result;
        }

        JUCE_DECLARE_NON_COPYABLE (Job)
    };

    //==============================================================================
    CatalogueFetch::CatalogueFetch (juce::String siteAddress,
                                    juce::String trust,
                                    juce::File settingsFile,
                                    std::function<void (Result)> onResultIn)
        : site (siteAddress),
          key (trust.trim()),
          builtInRoot (key.isEmpty() ? std::nullopt : Root::builtIn (key)),
          settings (settingsFile,
                    key.isEmpty() ? juce::StringArray() : Root::builtIn (key).value_or (Root()).catalogue.keyIds),
          roots (RootStore::fileBeside (settingsFile), key.isEmpty() ? std::nullopt : Root::builtIn (key)),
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
            // A fetch still waiting for an answer ends at once; one that is parsing ends when the
            // parse does, off the message thread, and is joined then.
            if (current->stop() && ! current->hasEnded())
                retired.push_back (std::move (current));

            current.reset();
        }

        current = std::make_unique<Job> (*this, ++jobsStarted, parseProbe, timeLimitMs);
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

        // An unkeyed build reads the settings file only for its cap on downloads.
        if (result.outcome == Outcome::usable)
        {
            const std::lock_guard<std::mutex> guard (settingsLock);
            const auto settingsWarning = settings.takeWarning();
            result.settingsTrouble = roots.takeWarning() || settingsWarning;
        }

        onResult (std::move (result));
    }

    juce::int64 CatalogueFetch::limitRate()
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        return settings.limitRate().value_or (0);
    }

    juce::int64 CatalogueFetch::highestSerial (const juce::StringArray& keySet)
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        return settings.highestSerial (keySet);
    }

    bool CatalogueFetch::admitSerial (juce::int64 serial, const juce::StringArray& keySet)
    {
        const std::lock_guard<std::mutex> guard (settingsLock);

        if (serial < settings.highestSerial (keySet))
            return false;

        settings.rememberSerial (serial, keySet);
        return true;
    }

    std::optional<Root> CatalogueFetch::newestRoot()
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        return roots.newest();
    }

    void CatalogueFetch::rememberRoot (const Root& root)
    {
        const std::lock_guard<std::mutex> guard (settingsLock);
        roots.remember (root);
    }
} // namespace vorcenter
