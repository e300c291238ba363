#pragma once

#include "products/BundleMark.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vorcenter
{
    // What an install is about to do, written into its first staging folder before the first bundle
    // moves and kept until its stagings go, so that an install cut off at any moment is finished or
    // undone at the next start. The new bundles are known by the install's mark; whether one is in
    // place is read off the disk, never assumed.
    //
    // Read back, a journal is input like any other: read strictly, bounded, and taken only when
    // every name in it stays within our own folders.
    class Journal
    {
    public:
        struct Move
        {
            juce::String format, inside; // "vst3", "Vorlane/Oxbel.vst3"
            BundleMark::Kind mark = BundleMark::Kind::attribute;
            juce::uint64 inode = 0; // of the new bundle, for a mark of its inode
            bool foreign = false; // something not ours stood there: it goes to the replaced folder
            bool copied = false; // ...and a whole copy of it already lies there
        };

        juce::String id, version;
        bool demo = false;
        bool placed = false; // every bundle is in place and flushed: forward from here
        juce::String token; // the install's mark
        juce::String replaced; // this install's folder in the replaced folder; empty when none
        juce::StringArray stagings; // "format/name" of each staging folder, the journal's own first
        std::vector<Move> moves;

        // What a reading found.
        struct Reading;

        // What a journal must match to be taken: the folder foreign bundles may go to, and the
        // staging it lies in ("vst3/.vorlane-staging-...").
        struct Expected
        {
            juce::File replacedRoot;
            juce::String staging;
        };

        // Reads the journal of the staging folder open as stagingFd: a regular file of at most
        // maxBytes, opened without following a link or waiting on a pipe.
        static Reading read (int stagingFd, const Expected& expected);

        // The same for a journal's bytes.
        static Reading parse (const void* data, size_t size, const Expected& expected);

        // The journal's text, as written.
        std::string text() const;

        // Replaces the staging's journal whole, flushed to disk.
        bool write (int stagingFd) const;

        // A version as an install records it: 1 to 64 of letters, digits and ".+-_~", starting with
        // a letter or digit.
        static bool isVersion (const juce::String& version);

        static constexpr const char* fileName = "journal";
        static constexpr size_t maxBytes = 1024 * 1024;
        static constexpr int maxIdLength = 256;
    };

    // What a reading of a journal found.
    struct Journal::Reading
    {
        enum class State
        {
            absent, // there is no journal
            usable,
            unusable // anything else; problem says why
        } state = State::absent;

        std::optional<Journal> journal;
        juce::String problem;
    };
} // namespace vorcenter
