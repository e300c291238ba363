#pragma once

#include "net/MirrorList.h"
#include "trust/CatalogueFetch.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vorcenter
{
    class SourceWalk;
    class PrivateFolder;

    // Writes the site's layout into a folder that any web server can serve or a stick can carry:
    // the roots after the built-in one, every package of the catalogue for every system (demos and
    // uninstallers too), each Linux release's file list with the files and patches it names, and last the catalogue and its .sig, exactly as they were admitted. Each
    // package is verified before it is renamed into place, and one already there with the right
    // size and digest is kept, so that a second run fetches nothing. With prune it removes the
    // files that an earlier run wrote and the catalogue no longer names, and nothing else. The
    // catalogue is admitted as every command admits it; the files are fetched one at a time on a
    // thread the object owns, from the mirrors and then the site, as any download is.
    class MirrorMaker : private juce::AsyncUpdater
    {
    public:
        enum class Outcome
        {
            done,
            someFailed, // a package that couldn't be fetched, verified or written, or a folder that couldn't be
            catalogueOffline,
            catalogueUnverified
        };

        struct Summary
        {
            Outcome outcome = Outcome::done;
            juce::StringArray problems; // one line each
            juce::String source; // where the catalogue came from
            juce::String mirrorWarning;
            int fetched = 0, kept = 0, removed = 0;
            juce::int64 bytesFetched = 0;
        };

        // The record, in the folder, of every file a run placed there: what --prune may remove.
        static constexpr const char* recordPath = "center/mirrored-files";
        static constexpr const char* workFolderName = ".vorlane-mirror-work";
        static constexpr size_t maxRecordBytes = 4 * 1024 * 1024;

        // onDone is called once on the message thread, unless the object is destroyed first.
        MirrorMaker (juce::String siteAddress,
                     juce::String trust,
                     juce::File settingsFile,
                     juce::File folder,
                     bool prune,
                     std::function<void (const Summary&)> onDone);
        ~MirrorMaker() override;

        // Tests only: where the mirror list is read, for the catalogue and the packages alike.
        void setMirrors (MirrorList::Places);

        void start();

        // The file being fetched: bytes so far and its length (-1 while unknown).
        juce::int64 getBytesReceived() const;
        juce::int64 getTotalLength() const;

    private:
        struct Item;

        const juce::String site, trust;
        const juce::File settingsFile, folder;
        const bool prune;
        const std::function<void (const Summary&)> onDone;
        MirrorList::Places mirrors = MirrorList::Places::ofThisUser();

        std::unique_ptr<CatalogueFetch> fetch;

        mutable std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;
        std::unique_ptr<SourceWalk> walk; // the file in transfer; replaced by the worker under the lock
        Summary finalSummary; // the worker's until done is set
        std::atomic<bool> done { false };
        std::thread worker;

        using DigestsByPath = std::map<juce::String, juce::String>;

        void fetched (CatalogueFetch::Result);
        void work (std::shared_ptr<const CatalogueFetch::Result>);
        std::vector<Item> itemsOf (const CatalogueFetch::Result&, Summary&, DigestsByPath&) const;
        std::optional<std::vector<Item>> itemsOfList (const Item& list,
                                                      int folderDescriptor,
                                                      const juce::String& name,
                                                      Summary&,
                                                      DigestsByPath&) const;
        static void add (Item, std::vector<Item>&, DigestsByPath&, Summary&);
        void fetchAndPlace (const Item&,
                            const PrivateFolder& work,
                            int folderDescriptor,
                            const juce::String& name,
                            Summary&);
        void finish (Summary);
        void handleAsyncUpdate() override;

        JUCE_DECLARE_NON_COPYABLE (MirrorMaker)
    };
} // namespace vorcenter
