#pragma once

#include "products/InstallPlan.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace vorcenter
{

    // What a Linux release holds, file by file, so that an update can fetch only what changed. The
    // catalogue's "filesUrl" names it and signs its digest; the files and patches it names lie beside
    // it, addressed by digest: "files/<sha256>.zst" (the file compressed whole) and
    // "patches/<from>-<to>.zst" (the file compressed against an earlier one's bytes).
    //
    // The list is strict JSON (UTF-8, no duplicate or unknown member, every value of its type), at
    // most maxBytes long, and reads as:
    //
    //   {"format": 1, "id": "oxb", "version": "2.4.0",
    //    "entries": [
    //      {"path": "vst3/Oxbel.vst3", "type": "folder", "mode": 493},
    //      {"path": "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so", "type": "file", "mode": 493,
    //       "size": 31457280, "sha256": "<hex>", "copy": {"size": 9437184, "sha256": "<hex>"},
    //       "patches": [{"from": "<hex>", "size": 524288, "sha256": "<hex>"}]},
    //      {"path": "vst3/Oxbel.vst3/Contents/latest", "type": "link", "target": "x86_64-linux/Oxbel.so"}]}
    //
    // "format" is 1; a later layout takes another number, which this reader refuses. "path" is the
    // entry's path in the package, its format folder first, written plainly (no "." or empty names,
    // no trailing "/"); the entries come in the byte order of their paths, each once, every one inside
    // one of the catalogue's bundles, each bundle's own path among them and every folder on the way
    // listed. "mode" is a file's or folder's permission bits, at most 0755 (a number: 493 is 0755); a
    // link has a "target" instead, which stays inside its bundle. A file has its length ("size"), its
    // SHA-256, its compressed copy ("copy": that file's length and SHA-256) and, when it changed, the
    // patches that make it from an earlier version's file of that SHA-256 ("from"). Digests are 64
    // lower-case hex digits. A list that breaks any of this, or that the archive rules of InstallPlan
    // would refuse, is refused whole.
    class FileList
    {
    public:
        enum class Type
        {
            file,
            folder,
            link
        };

        // A file the list names beside it: its length and the SHA-256 of its bytes.
        struct Blob
        {
            juce::int64 size = 0;
            juce::String sha256;
        };

        struct Patch
        {
            juce::String from; // the SHA-256 of the file it applies to
            Blob blob; // the patch itself
        };

        struct Entry
        {
            juce::String path; // "vst3/Oxbel.vst3/Contents/x86_64-linux/Oxbel.so"
            Type type = Type::file;
            unsigned int mode = 0; // as listed; a link's is 0
            juce::String target; // a link's
            Blob file; // a file's length and digest
            Blob copy; // a file's compressed copy
            std::vector<Patch> patches;

            // Where it goes, as the install plan placed it.
            int bundle = -1; // index in the catalogue's bundles
            juce::String inside; // below its format folder: "Oxbel.vst3/Contents/x86_64-linux/Oxbel.so"
            unsigned int writtenMode = 0; // what to write it with: the user's always, never others'
        };

        int format = currentFormat;
        juce::String id, version;
        std::vector<Entry> entries;
        juce::StringArray bundles; // the catalogue's, which the list was read against

        // The list in these bytes, read against the catalogue's bundles (and, when given, the
        // product's id and version), or nothing, with why not in problem.
        static std::optional<FileList> read (const void* data,
                                             size_t size,
                                             const juce::StringArray& catalogueBundles,
                                             juce::String& problem,
                                             const juce::String& expectedId = {},
                                             const juce::String& expectedVersion = {});

        // The list as its text, for the maker's tool. Entries go out in the order they hold.
        std::string toJson() const;

        // Where a file's compressed copy and a patch lie, relative to the list's folder.
        static juce::String copyPath (const juce::String& sha256);
        static juce::String patchPath (const juce::String& from, const juce::String& to);

        static constexpr int currentFormat = 1;
        static constexpr size_t maxBytes = 16 * 1024 * 1024;
        static constexpr size_t maxEntries = 200000;
        static constexpr size_t maxPatchesPerFile = 16;

        // Far above any plug-in file; it keeps every sum of lengths in 64 bits.
        static constexpr juce::int64 maxFileBytes = (juce::int64) 1 << 40;

        static bool isDigest (const juce::String& text);
    };
} // namespace vorcenter
