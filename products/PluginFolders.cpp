/*
 * Works out, format by format, the folders in which plug-ins are looked for, and places the
 * application's own folders clear of them. forThisUser reads the environment once into the
 * members; the other methods work from those members alone. searchFolders joins the user's, the
 * host path's and the system's folders, isScanned tests a folder against that join, and replaced
 * relies on isScanned to choose its place.
 */
#include "products/PluginFolders.h"

#include "catalogue/LinuxRelease.h"

#include <cstdlib>

namespace vorcenter
{

    juce::File PluginFolders::userFolder (const juce::String& format) const
    {
        return home.getChildFile ("." + format);
    }

    juce::Array<juce::File> PluginFolders::hostFolders (const juce::String& format) const
    {
        juce::Array<juce::File> folders;
        const auto list = hostPaths[format];

        // An overlong list is dropped whole, not cut, so the format then has no host folders at
        // all.
        if (list.length() > maxHostPathLength)
            return folders;

        // Relative entries would depend on the working folder, and a host that reads them resolves
        // them against its own; empty ones are the separators' leftovers.
        for (const auto& entry : juce::StringArray::fromTokens (list, ":", ""))
        {
            // Only accepted folders count towards the limit; skipped and repeated entries don't
            // use it up.
            if (folders.size() >= maxHostFolders)
                break;

            if (! entry.startsWithChar ('/') || entry.length() > maxFolderPathLength)
                continue;

            // "/a:lib::/b:/a" gives /a and /b: "lib" is relative, the gap is empty and the second
            // /a is a repeat.
            folders.addIfNotAlreadyThere (juce::File (entry));
        }

        return folders;
    }

    juce::Array<juce::File> PluginFolders::systemFolders (const juce::String& format) const
    {
        juce::Array<juce::File> folders;

        for (const auto& library : systemLibraries)
            folders.add (library.getChildFile (format));

        return folders;
    }

    juce::Array<juce::File> PluginFolders::searchFolders (const juce::String& format) const
    {
        juce::Array<juce::File> folders { userFolder (format) };

        // A folder already in the list keeps its earlier place, so a host path naming the user's
        // own folder doesn't move it back.
        for (const auto& folder : hostFolders (format))
            folders.addIfNotAlreadyThere (folder);

        for (const auto& folder : systemFolders (format))
            folders.addIfNotAlreadyThere (folder);

        return folders;
    }

    juce::File PluginFolders::receipts() const
    {
        return dataHome.getChildFile ("Vorlane Center").getChildFile ("receipts");
    }

    namespace
    {
        // The path with the links of its longest existing part resolved.
        juce::File resolved (const juce::File& path)
        {
            auto existing = path;
            juce::String rest;

            // realpath fails on a missing path, so missing names are set aside in rest. With
            // /u/link leading to /data and x missing, /u/link/x/y becomes /data/x/y. The root is
            // its own parent, which ends the climb.
            while (! existing.exists() && existing.getParentDirectory() != existing)
            {
                rest = "/" + existing.getFileName() + rest;
                existing = existing.getParentDirectory();
            }

            // Given a null buffer, realpath allocates the result; it is freed below once its text
            // is copied.
            char* real = ::realpath (existing.getFullPathName().toRawUTF8(), nullptr);

            if (real == nullptr)
                return path;

            const juce::File result (juce::String::fromUTF8 (real) + rest);
            ::free (real);
            return result;
        }

        bool overlaps (const juce::File& a, const juce::File& b)
        {
            // Whole path parts are compared: /u/.vst3/old and /u both overlap /u/.vst3, but
            // /u/.vst3-old doesn't.
            return a == b || a.isAChildOf (b) || b.isAChildOf (a);
        }
    } // namespace

    bool PluginFolders::isScanned (const juce::File& folder) const
    {
        const auto real = resolved (folder);

        for (const auto& format : bundleFormats())
            for (const auto& scanned : searchFolders (format))
                if (overlaps (folder, scanned) || overlaps (real, resolved (scanned)))
                    return true;

        return false;
    }

    juce::File PluginFolders::replaced() const
    {
        for (const auto& data : { dataHome, home.getChildFile (".local/share") })
        {
            const auto folder = data.getChildFile ("Vorlane Center").getChildFile ("replaced");

            if (juce::File::isAbsolutePath (folder.getFullPathName()) && ! isScanned (folder))
                return folder;
        }

        return {};
    }

    PluginFolders PluginFolders::forThisUser()
    {
        PluginFolders folders;
        folders.home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

        // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
        const auto data = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
        folders.dataHome =
            juce::File::isAbsolutePath (data) ? juce::File (data) : folders.home.getChildFile (".local/share");

        // An unset variable is stored as an empty list, which hostFolders turns into no folders.
        for (const auto& format : bundleFormats())
            folders.hostPaths.set (format,
                                   juce::SystemStats::getEnvironmentVariable (format.toUpperCase() + "_PATH", {}));

        return folders;
    }
} // namespace vorcenter
