#include "net/WebAddress.h"

#include <curl/curl.h>

#include <cstring>

namespace vorcenter
{
    juce::String webSchemeOf (const juce::String& address)
    {
        juce::String scheme;

        if (auto* url = curl_url())
        {
            char* part = nullptr;

            if (curl_url_set (url, CURLUPART_URL, address.toRawUTF8(), 0) == CURLUE_OK
                && curl_url_get (url, CURLUPART_HOST, &part, 0) == CURLUE_OK)
            {
                // The host is fetched only to prove there is one. Clearing the pointer keeps the
                // later curl_free from freeing it twice if the scheme can't be read.
                curl_free (part);
                part = nullptr;

                if (curl_url_get (url, CURLUPART_SCHEME, &part, 0) == CURLUE_OK)
                    scheme = juce::String::fromUTF8 (part).toLowerCase();
            }

            curl_free (part);
            curl_url_cleanup (url);
        }

        return scheme == "http" || scheme == "https" ? scheme : juce::String();
    }

    bool isWebAddress (const juce::String& address)
    {
        const auto scheme = webSchemeOf (address);
        return scheme.isNotEmpty() && address.startsWithIgnoreCase (scheme + "://");
    }

    juce::String localPathOf (const juce::String& address)
    {
        if (! address.startsWithIgnoreCase ("file://"))
            return {};

        const auto afterScheme = address.substring (7);
        const auto host = afterScheme.upToFirstOccurrenceOf ("/", false, false);

        if (host.isNotEmpty() && ! host.equalsIgnoreCase ("localhost"))
            return {};

        const auto encoded = afterScheme.substring (host.length());

        // A raw "?" or "#" would start a query or fragment, so a name holding one must be written
        // with %3F or %23.
        if (! encoded.startsWithChar ('/') || encoded.containsAnyOf ("?#"))
            return {};

        // The leading slash goes first, since it would yield an empty name and a refusal:
        // "/a%20b/c" becomes "a b" and "c", then "/a b/c".
        const auto names = decodedNamesOf (encoded.substring (1));
        return names ? "/" + names->joinIntoString ("/") : juce::String();
    }

    std::optional<juce::StringArray> decodedNamesOf (const juce::String& path)
    {
        if (path.isEmpty())
            return std::nullopt;

        // Each name is decoded on its own, so an escaped "/" can't make two of one.
        juce::StringArray names;

        for (const auto& name : juce::StringArray::fromTokens (path, "/", {}))
        {
            int length = 0;
            auto* bytes = curl_easy_unescape (nullptr, name.toRawUTF8(), (int) name.getNumBytesAsUTF8(), &length);

            if (bytes == nullptr)
                return std::nullopt;

            const auto decoded = juce::String::fromUTF8 (bytes, length);
            // An escaped NUL shows up here: "a%00b" decodes to 3 bytes, but strlen stops at 1.
            const auto whole = (size_t) length == std::strlen (bytes);
            curl_free (bytes);

            // Tested after decoding, so "%2e%2e" is refused like "..". A doubled or trailing slash
            // gives an empty name and fails too.
            if (! whole || decoded.isEmpty() || decoded == "." || decoded == ".." || decoded.containsAnyOf ("/\\"))
                return std::nullopt;

            names.add (decoded);
        }

        return names;
    }
} // namespace vorcenter
