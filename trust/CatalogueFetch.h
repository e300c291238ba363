#pragma once

#include "catalogue/Catalogue.h"
#include "trust/Settings.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vorcenter
{

    // Brings the maker's catalogue from the site to the message thread as records. The transfers, the
    // signature check and the parsing run on threads this object owns, so no catalogue, however
    // hostile, holds up the window; with a key, the signature is checked over the exact bytes before
    // anything reads them. A signed catalogue must also carry a serial no lower than the highest one
    // applied (no rollback) and an expiry not yet past (no freeze). Only the newest fetch reports;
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

        struct Result
        {
            Outcome outcome = Outcome::offline;
            Catalogue catalogue; // usable: the records to apply
            bool settingsTrouble = false; // usable: the settings file failed for the first time this run
        };

        // An empty key takes catalogues unsigned. onResult is called on the message thread, once for
        // each fetch that is neither superseded nor ended by the object's destruction.
        CatalogueFetch (juce::String siteAddress,
                        juce::String publicKeyBase64,
                        juce::File settingsFile,
                        std::function<void (Result)> onResult);
        ~CatalogueFetch() override;

        // Starts a fetch. One under way is superseded: it is ended, and its result never reported.
        void start();

        // True from start() until its result is reported.
        bool isRunning() const { return current != nullptr; }

        bool isKeyed() const { return key.isNotEmpty(); }

        // A signature is one line of base64; anything much longer is not one.
        static constexpr size_t maxSignatureBytes = 4096;

        static constexpr int connectTimeLimitMs = 6000;

        // A fetch that has not ended by then counts as offline.
        static constexpr int fetchTimeLimitMs = 30000;

        // Tests only: called on the fetch's own thread just before a catalogue is parsed, by the fetches
        // started after it was set.
        void setParseProbe (std::function<void()> probe) { parseProbe = std::move (probe); }

    private:
        class Job;

        const juce::String catalogueAddress, key;

        // Read and written on the jobs' threads, one at a time: a settings file can be slow.
        std::mutex settingsLock;
        Settings settings;
        const std::function<void (Result)> onResult;
        std::function<void()> parseProbe;

        // Handed over from the jobs' threads: the newest result and the number of its job.
        std::mutex handOver;
        juce::uint64 deliveredJob = 0;
        Result delivered;

        juce::uint64 jobsStarted = 0;
        std::unique_ptr<Job> current;
        std::vector<std::unique_ptr<Job>> retired; // superseded while parsing; gone once they end

        juce::int64 highestSerial();
        bool admitSerial (juce::int64 serial);
        void deliver (juce::uint64 job, Result result);
        void handleAsyncUpdate() override;

        JUCE_DECLARE_NON_COPYABLE (CatalogueFetch)
    };
} // namespace vorcenter
