#include "products/InstallPlan.h"

#include "catalogue/LinuxRelease.h"
#include "files/WellFormedUtf8.h"

#include <cstring>
#include <sys/stat.h>

namespace vorcenter
{

    namespace
    {
        juce::StringArray segmentsOf (const juce::String& path)
        {
            return juce::StringArray::fromTokens (path, "/", "");
        }

        bool startsWith (const juce::StringArray& path, const juce::StringArray& prefix)
        {
            if (path.size() < prefix.size())
                return false;

            for (int i = 0; i < prefix.size(); ++i)
                if (path[i] != prefix[i])
                    return false;

            return true;
        }

        juce::String join (const juce::StringArray& segments, int start = 0)
        {
            juce::String joined;

            for (int i = start; i < segments.size(); ++i)
            {
                if (i > start)
                    joined << "/";

                joined << segments[i];
            }

            return joined;
        }

        // Counted before anything else looks at it (a tar path may be a mebibyte long), and
        // well-formed UTF-8, which the string functions below rely on.
        bool isBounded (const char* path)
        {
            const auto bytes = ::strnlen (path, InstallPlan::maxPathBytes + 1);
            int segments = 0;

            for (size_t i = 0; i < bytes; ++i)
                if (path[i] != '/' && (i == 0 || path[i - 1] == '/'))
                    ++segments;

            return bytes <= InstallPlan::maxPathBytes && segments <= InstallPlan::maxPathSegments
                   && isWellFormedUtf8 (path, bytes);
        }
    } // namespace

    std::optional<InstallPlan> InstallPlan::forBundles (const juce::StringArray& paths)
    {
        if (paths.isEmpty() || paths.size() > maxBundles)
            return std::nullopt;

        InstallPlan plan;

        for (const auto& path : paths)
        {
            if (! isBounded (path.toRawUTF8()))
                return std::nullopt;

            Bundle bundle;
            bundle.format = bundleFormat (path);

            if (bundle.format.isEmpty())
                return std::nullopt;

            bundle.path = path;
            bundle.segments = segmentsOf (path);
            bundle.inside = bundleInsideFormat (path);

            for (const auto& other : plan.bundles)
                if (startsWith (bundle.segments, other.segments) || startsWith (other.segments, bundle.segments))
                    return std::nullopt;

            plan.bundles.push_back (std::move (bundle));
        }

        return plan;
    }

    InstallPlan::Destination InstallPlan::place (const Entry& entry)
    {
        const Destination refused;

        if (entry.path == nullptr || *entry.path == 0 || *entry.path == '/' || ! isBounded (entry.path))
            return refused;

        if (entry.hardLink || entry.type == Type::other || (entry.mode & (S_ISUID | S_ISGID)) != 0)
            return refused;

        // "./vst3/x" and "vst3//x" name "vst3/x"; ".." anywhere refuses.
        juce::StringArray segments;

        for (const auto& segment : segmentsOf (juce::String::fromUTF8 (entry.path)))
        {
            if (segment == "..")
                return refused;

            if (segment.isNotEmpty() && segment != ".")
                segments.add (segment);
        }

        // "." or "./" names nothing, and would otherwise be skipped uncounted.
        if (segments.isEmpty())
            return refused;

        // Nothing below a link: it would be written wherever the link points. The prefixes grow one
        // segment at a time, and only once there is a link at all.
        if (! links.empty())
        {
            juce::String prefix;
            prefix.preallocateBytes (maxPathBytes);

            for (int depth = 0; depth < segments.size() - 1; ++depth)
            {
                if (depth > 0)
                    prefix << "/";

                prefix << segments[depth];

                if (links.count (prefix) != 0)
                    return refused;
            }
        }

        // Readable and removable by the user, never writable by others.
        const auto permissions = entry.mode & 0755;
        const auto mode = entry.type == Type::folder ? (permissions | 0700) : (permissions | 0600);

        for (int i = 0; i < (int) bundles.size(); ++i)
        {
            const auto& bundle = bundles[(size_t) i];

            if (! startsWith (segments, bundle.segments))
                continue;

            if (entry.type == Type::link
                && (segments.size() == bundle.segments.size() || ! pointsInside (entry.linkTarget, segments, bundle)))
                return refused;

            return { Destination::Kind::write, i, join (segments, 1), mode };
        }

        // Folders on the way to a bundle; the format folder itself is there already.
        if (entry.type == Type::folder)
        {
            for (int i = 0; i < (int) bundles.size(); ++i)
            {
                if (! startsWith (bundles[(size_t) i].segments, segments))
                    continue;

                if (segments.size() == 1)
                    return { Destination::Kind::skip, i, {}, mode };

                return { Destination::Kind::write, i, join (segments, 1), mode };
            }
        }

        return refused;
    }

    // A link's target, taken from the link's own folder, must stay inside its bundle all the way.
    // Only leading ".." are allowed: one behind a name could climb out of a link.
    bool InstallPlan::pointsInside (const char* target, const juce::StringArray& segments, const Bundle& bundle)
    {
        if (target == nullptr || *target == 0 || *target == '/' || ! isBounded (target))
            return false;

        auto resolved = segments;
        resolved.remove (resolved.size() - 1);
        bool named = false;

        for (const auto& segment : segmentsOf (juce::String::fromUTF8 (target)))
        {
            if (segment.isEmpty() || segment == ".")
                continue;

            if (segment == "..")
            {
                if (named || resolved.size() <= bundle.segments.size())
                    return false;

                resolved.remove (resolved.size() - 1);
                continue;
            }

            named = true;
            resolved.add (segment);
        }

        links.insert (join (segments));
        return true;
    }
} // namespace vorcenter
