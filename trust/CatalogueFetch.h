#pragma once

#include "catalogue/Catalogue.h"
#include "net/MirrorList.h"
#include "trust/RootStore.h"
#include "trust/Settings.h"
#include "trust/Signatures.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorcenter
{

    // Brings the maker's catalogue from the site to the message thread as records. The transfers, the
    // signature checks and the parsing run on threads this object owns, so no catalogue, however
    // hostile, holds up the window. A keyed build first walks the roots after the newest it trusts
    // (<site>/center/root/<N>.json and .sig), keeping each one it accepts; then the catalogue's
    // signatures must meet the newest root's threshold over the exact bytes before anything reads
    // them, and it must carry a serial no lower than the highest one applied under the same catalogue
    // keys (no rollback) and an expiry not yet past (no freeze). Only the newest fetch reports;
    // destroying the object ends every fetch and joins its threads.
    class CatalogueFetch : private juce::AsyncUpdater
    {
    public:
        enum class Outcome
        {
            usable, // the catalogue may be applied
            offline, // no answer, or not a whole one
            unusable, // an answer from which no catalogue with a product can be read
            unverified // a keyed build refused it: signature, serial or expiry
        };

        // A file admitted as it came, with the text of its .sig; a root's version.
        struct Signed
        {
            juce::MemoryBlock bytes;
            juce::String signatures;
            juce::int64 version = 0;
        };

        struct Result
        {
            Outcome outcome = Outcome::offline;
            Catalogue catalogue; // usable: the records to apply
            bool settingsTrouble = false; // usable: the settings file failed for the first time this run

            // Usable: the catalogue's exact bytes and signatures, and where they came from (the
            // site's address, or a mirror's).
            Signed admitted;
            juce::String source;

            // With keepRootChain: every root after the built-in one, in order, as admitted.
            std::vector<Signed> roots;

            // Empty, or what was wrong with the mirror list.
            juce::String mirrorWarning;
            juce::int64 limitRate =
                0; // usable: the settings file's cap on all downloads at once, bytes a second; 0: none
        };

        // trust is what the build trusts: a base64 public key (root 1 of that key alone), the text of a
        // root file, or empty to take catalogues unsigned. The newest root accepted is kept beside the
        // settings file. onResult is called on the message thread, once for each fetch that is neither
        // superseded nor ended by the object's destruction.
        CatalogueFetch (juce::String siteAddress,
                        juce::String trust,
                        juce::File settingsFile,
                        std::function<void (Result)> onResult);
        ~CatalogueFetch() override;

        // Starts a fetch. One under way is superseded: it is ended, and its result never reported.
        void start();

        // True from start() until its result is reported.
        bool isRunning() const { return current != nullptr; }

        bool isKeyed() const { return key.isNotEmpty(); }

        static constexpr size_t maxSignatureBytes = Signatures::maxBytes;

        static constexpr int connectTimeLimitMs = 6000;

        // The roots and the catalogue of one fetch must all have come by then.
        static constexpr int fetchTimeLimitMs = 30000;

        // The most roots one fetch accepts; a longer chain goes on at the next.
        static constexpr int maxRootSteps = 64;

        // Tests only: called on the fetch's own thread just before a catalogue is parsed, by the fetches
        // started after it was set.
        void setParseProbe (std::function<void()> probe) { parseProbe = std::move (probe); }

        // Tests only: a shorter time limit for the fetches started after it was set.
        void setTimeLimit (int milliseconds) { timeLimitMs = milliseconds; }

        // A keyed build's catalogue comes from the site when it has a usable one, else from the first
        // mirror that does, admitted alike. The mirrors are read from these places (the user's and
        // the system's by default) by the fetches started after it was set; each source has the
        // whole time limit.
        void setMirrors (MirrorList::Places places) { mirrorPlaces = std::move (places); }

        // For making a mirror: walks the roots from the built-in one on, so that the result holds
        // every root a machine may need, and refuses a chain that ends below the newest one kept.
        void keepRootChain() { rootChain = true; }

    private:
        class Job;

        const juce::String site, key;
        std::optional<Root> builtInRoot;
        MirrorList::Places mirrorPlaces = MirrorList::Places::ofThisUser();
        bool rootChain = false;

        // Read and written on the jobs' threads, one at a time: a settings file can be slow.
        std::mutex settingsLock;
        Settings settings;
        RootStore roots;
        const std::function<void (Result)> onResult;
        std::function<void()> parseProbe;
        int timeLimitMs = fetchTimeLimitMs;

        // Handed over from the jobs' threads: the newest result and the number of its job.
        std::mutex handOver;
        juce::uint64 deliveredJob = 0;
        Result delivered;

        juce::uint64 jobsStarted = 0;
        std::unique_ptr<Job> current;
        std::vector<std::unique_ptr<Job>> retired; // superseded while parsing; gone once they end

        juce::int64 highestSerial (const juce::StringArray& keySet);
        bool admitSerial (juce::int64 serial, const juce::StringArray& keySet);
        juce::int64 limitRate();
        std::optional<Root> newestRoot();
        void rememberRoot (const Root&);
        void deliver (juce::uint64 job, Result result);
        void handleAsyncUpdate() override;

        JUCE_DECLARE_NON_COPYABLE (CatalogueFetch)
    };
} // namespace vorcenter
