#pragma once

#include "net/MirrorList.h"
#include "net/Transfer.h"
#include "products/PartialFile.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vorcenter
{
    class PrivateFolder;

    // One download from the first source that has it right: each mirror in the list's order, then
    // the maker's site. A mirror that answers wrongly (missing, another size or digest, a stall, a
    // refused connection) is passed over for this file without a word, and the next source tried.
    // Each source keeps its bytes in a partial file of its own, so a resume continues only what
    // came from the same source. The maker's site is tried last and judged by the owner, as a
    // single transfer would be. Runs on a thread of its own; destroying the object stops it and
    // joins the thread.
    class SourceWalk
    {
    public:
        struct Plan
        {
            juce::String address, sha256; // the catalogue's
            juce::String target, jobKey; // name the partial files (see DeliveryNames)
            juce::String site; // the maker's site: empty for no mirrors
            MirrorList::Places mirrors; // read on the walk's thread
            PartialFile::Bounds bounds;
        };

        // sitePartial takes the maker's copy and must outlive the walk. onFinished is called on
        // the walk's thread when it ends, but not when it was stopped; it must not destroy this object.
        SourceWalk (Plan,
                    std::shared_ptr<const PrivateFolder>,
                    Transfer::Options,
                    PartialFile& sitePartial,
                    std::function<void()> onFinished = {});
        ~SourceWalk();

        // Ends the walk soon; the outcome becomes cancelled. What arrived stays for a resume.
        void cancel();

        bool isFinished() const { return finished.load(); }

        // Of the source being tried.
        juce::int64 getBytesReceived() const;
        juce::int64 getTotalLength() const;

        // Valid once finished: the last source's outcome, and the file that holds its bytes.
        Transfer::Outcome getOutcome() const;
        juce::String getSha256() const;
        PartialFile& getPartial() const;

        // The sources tried, in order, and the ones among them that answered wrongly.
        juce::StringArray getTried() const;
        int getWrongAnswers() const;

        // True when name is a partial file (or its validator) of one of this walk's sources.
        bool uses (const juce::String& name) const;

        // Where address lies on each mirror of the list, in its order: none when address is not
        // under site (or a host a mirror keeps).
        static juce::StringArray
            mirrorAddressesOf (const juce::String& address, const juce::String& site, const MirrorList&);

    private:
        struct Source
        {
            juce::String address, partialName;
        };

        const Plan plan;
        const std::shared_ptr<const PrivateFolder> folder;
        const Transfer::Options options;
        PartialFile& sitePartial;
        const std::function<void()> onFinished;

        mutable std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;
        std::unique_ptr<Transfer> current; // replaced under the lock, on the walk's thread
        std::vector<std::unique_ptr<PartialFile>> mirrorPartials; // appended under the lock
        PartialFile* partial = nullptr;
        juce::StringArray tried, partialNames;
        int wrongAnswers = 0;
        std::atomic<bool> finished { false };
        Transfer::Outcome outcome = Transfer::Outcome::running;
        juce::String sha256;

        std::thread thread;

        void run();
        std::vector<Source> sources();
        Transfer::Outcome fetchFrom (const Source&, PartialFile&, bool isMirror);
        bool isStopping();

        JUCE_DECLARE_NON_COPYABLE (SourceWalk)
    };
} // namespace vorcenter
