#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <vector>

namespace vorcenter
{
    // A folder that only this user can reach, held open by one descriptor. Every name in it is
    // reached through that descriptor and never through a link, so swapping the folder or any
    // name in it for a link after the check changes nothing. Its calls may come from any thread.
    class PrivateFolder
    {
    public:
        // Makes the folder (mode 0700) if missing and opens it. It is used only when it is a real
        // folder, not a link, owned by this user; group and other rights are taken away.
        explicit PrivateFolder (const juce::File& path);
        ~PrivateFolder();

        bool isUsable() const { return fd >= 0; }
        const juce::File& getPath() const { return path; }
        int descriptor() const { return fd; } // borrowed: for openat below it
        juce::File fileFor (const juce::String& name) const { return path.getChildFile (name); }

        // A new, empty file for writing (mode 0600) after removing whatever had the name. -1 on failure.
        int createNew (const juce::String& name, mode_t mode = 0600) const;

        // An existing regular file of ours with one name, for reading and writing; -1 otherwise.
        int openExisting (const juce::String& name) const;

        bool rename (const juce::String& from, const juce::String& to) const;

        // Renames name into the folder open as destinationFolder, on the same file system.
        bool moveOut (const juce::String& name, int destinationFolder, const juce::String& destinationName) const;
        bool remove (const juce::String& name) const;

        // True when name refers to the very file that descriptor has open.
        bool names (const juce::String& name, int descriptor) const;

        // A small file's text (a validator); empty when it is missing, not ours or larger than maxBytes.
        juce::String readSmall (const juce::String& name, int maxBytes) const;

        // Replaces name with exactly these bytes through a new file renamed into place.
        bool replaceWhole (const juce::String& name, const void* data, size_t size, mode_t mode = 0600) const;

        // The regular files in it, each with its last modification; links and folders are not listed.
        struct Item
        {
            juce::String name;
            juce::Time modified;
        };

        std::vector<Item> files() const;

        // Space of the folder's file system, in bytes; -1 when unknown.
        juce::int64 freeBytes() const;
        juce::int64 totalBytes() const;

    private:
        juce::File path;
        int fd = -1;

        JUCE_DECLARE_NON_COPYABLE (PrivateFolder)
    };
} // namespace vorcenter
