/*
 * Maps each kind of download to its three catalogue keys and to its member in Downloads, so that a
 * caller can loop over kinds instead of naming members. In both switches package leaves by break
 * and is answered by the final return, which also covers a value outside the enumeration.
 */
#include "catalogue/Download.h"

namespace vorcenter
{
    Download::Keys Download::keysOf (Kind kind)
    {
        switch (kind)
        {
            case Kind::demo:
                return { "demoUrl", "demoSha256", "demoSize" };
            case Kind::uninstaller:
                return { "uninstallUrl", "uninstallSha256", "uninstallSize" };
            case Kind::files:
                return { "filesUrl", "filesSha256", "filesSize" };
            case Kind::package:
                break;
        }

        return { "pkgUrl", "pkgSha256", "pkgSize" };
    }

    bool Download::operator== (const Download& other) const
    {
        return url == other.url && sha256 == other.sha256 && size == other.size;
    }

    Download& Downloads::operator[] (Download::Kind kind)
    {
        switch (kind)
        {
            case Download::Kind::demo:
                return demo;
            case Download::Kind::uninstaller:
                return uninstaller;
            case Download::Kind::files:
                return files;
            case Download::Kind::package:
                break;
        }

        return package;
    }

    const Download& Downloads::operator[] (Download::Kind kind) const
    {
        // The other overload only picks a member and writes nothing, so dropping const here
        // changes no object.
        return const_cast<Downloads&> (*this)[kind];
    }
} // namespace vorcenter
