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
        return kind == Download::Kind::demo ? demo : kind == Download::Kind::uninstaller ? uninstaller : package;
    }

    const Download& Downloads::operator[] (Download::Kind kind) const
    {
        return kind == Download::Kind::demo ? demo : kind == Download::Kind::uninstaller ? uninstaller : package;
    }
} // namespace vorcenter
