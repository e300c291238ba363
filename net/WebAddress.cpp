#include "net/WebAddress.h"

#include <curl/curl.h>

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
} // namespace vorcenter
