#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vorcenter
{
    // "http" or "https" for a well-formed address with a host, as libcurl reads it; else nothing.
    juce::String webSchemeOf (const juce::String& address);

    // True for an http or https address that a browser may be given: it also begins with its
    // scheme and "://" as written, so nothing before it can change how another reader takes it.
    bool isWebAddress (const juce::String& address);

    // The absolute path that a file:///PATH (or file://localhost/PATH) address names, its escapes
    // decoded; empty for anything else, and for a path with an unsafe name (see below).
    juce::String localPathOf (const juce::String& address);

    // The names of a relative path as an address writes it, each decoded on its own; nothing when
    // one is empty, "." or "..", or holds a slash, a backslash or a NUL once decoded.
    std::optional<juce::StringArray> decodedNamesOf (const juce::String& path);
} // namespace vorcenter
