/*
 * Maps a download's address to its relative path in the site's layout, and such a path to a file
 * below a folder. pathOf() has libcurl split both the address and the site, compares them part by
 * part, and either cuts off the site's path or files the download under its host. Both directions
 * go through decodedNamesOf(), so a path it refuses gives an empty result in each.
 */
#include "net/SiteLayout.h"

#include "net/WebAddress.h"

#include <curl/curl.h>

#include <optional>

namespace vorcenter
{
    namespace
    {
        struct Parts
        {
            juce::String host, port, path;
            bool portGiven = false;
        };

        juce::String partOf (CURLU* url, CURLUPart which, unsigned int flags = 0)
        {
            char* part = nullptr;
            juce::String text;

            if (curl_url_get (url, which, &part, flags) == CURLUE_OK && part != nullptr)
                text = juce::String::fromUTF8 (part);

            curl_free (part);
            return text;
        }

        // Asks without CURLU_DEFAULT_PORT, so a port is found only when the address writes one.
        bool hasPart (CURLU* url, CURLUPart which)
        {
            char* part = nullptr;
            const auto found = curl_url_get (url, which, &part, 0) == CURLUE_OK;
            curl_free (part);
            return found && part != nullptr;
        }

        // Host, port and encoded path of a plain http(s) address; nothing for one with more.
        std::optional<Parts> partsOf (const juce::String& address)
        {
            if (! isWebAddress (address))
                return std::nullopt;

            auto* url = curl_url();

            if (url == nullptr)
                return std::nullopt;

            std::optional<Parts> parts;

            if (curl_url_set (url, CURLUPART_URL, address.toRawUTF8(), 0) == CURLUE_OK
                && ! hasPart (url, CURLUPART_QUERY) && ! hasPart (url, CURLUPART_FRAGMENT)
                && ! hasPart (url, CURLUPART_USER))
            {
                parts = Parts { partOf (url, CURLUPART_HOST).toLowerCase(),
                                partOf (url, CURLUPART_PORT, CURLU_DEFAULT_PORT), partOf (url, CURLUPART_PATH),
                                hasPart (url, CURLUPART_PORT) };
            }

            curl_url_cleanup (url);
            return parts;
        }

    } // namespace

    juce::String SiteLayout::pathOf (const juce::String& address, const juce::String& site)
    {
        const auto file = partsOf (address);
        // The added "/" ends the site's path at a whole name: a site at "/pub" doesn't match
        // "/public/x".
        const auto home = partsOf (site + "/");

        if (! file || ! home)
            return {};

        juce::String path;

        if (file->host == home->host && file->port == home->port && file->path.startsWith (home->path))
            path = file->path.substring (home->path.length());
        else
            path = otherHostsPath + file->host + (file->portGiven ? "_" + file->port : juce::String()) + file->path;

        return decodedNamesOf (path) ? path : juce::String();
    }

    juce::File SiteLayout::fileIn (const juce::File& folder, const juce::String& path)
    {
        const auto names = decodedNamesOf (path);

        if (! names)
            return {};

        auto file = folder;

        // getChildFile() would follow ".." or an absolute path out of the folder, so names must
        // have passed the check above.
        for (const auto& name : *names)
            file = file.getChildFile (name);

        return file;
    }
} // namespace vorcenter
