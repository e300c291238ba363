#include "trust/RootStore.h"

#include "files/WholeFile.h"

namespace vorcenter
{
    RootStore::RootStore (juce::File fileToUse, std::optional<Root> builtIn)
        : file (std::move (fileToUse)), newestThisRun (std::move (builtIn))
    {}

    juce::File RootStore::fileBeside (const juce::File& settingsFile)
    {
        return settingsFile.getSiblingFile ("root.json");
    }

    std::optional<Root> RootStore::stored (bool& usable)
    {
        usable = true;
        juce::MemoryBlock bytes;

        switch (readWhole (file, Root::maxBytes, bytes))
        {
            case WholeRead::absent:
                return std::nullopt;

            case WholeRead::unusable:
                usable = false;
                trouble = true;
                return std::nullopt;

            case WholeRead::read:
                break;
        }

        juce::String problem;
        auto root = Root::parse (bytes, problem);

        if (! root)
        {
            usable = false;
            trouble = true;
        }

        return root;
    }

    std::optional<Root> RootStore::newest()
    {
        // Without a root of its own, a build trusts nothing that a file might say.
        if (! newestThisRun)
            return std::nullopt;

        bool usable = true;
        auto fromFile = stored (usable);

        if (fromFile && fromFile->version > newestThisRun->version)
            newestThisRun = std::move (fromFile);

        return newestThisRun;
    }

    void RootStore::remember (const Root& accepted)
    {
        if (! newestThisRun || accepted.version > newestThisRun->version)
            newestThisRun = accepted;

        bool usable = true;
        const auto fromFile = stored (usable);

        // A file that can't be read is never replaced: it may hold a higher root than this run knows.
        if (! usable || (fromFile && fromFile->version >= accepted.version))
            return;

        // Flushed: a file cut short by a power cut would be refused, and warned about, from then on.
        if (! file.getParentDirectory().createDirectory()
            || ! replaceWhole (file, accepted.bytes.getData(), accepted.bytes.getSize()).wasOk())
            trouble = true;
    }

    bool RootStore::takeWarning()
    {
        if (! trouble || warned)
            return false;

        warned = true;
        return true;
    }
} // namespace vorcenter
