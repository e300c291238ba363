#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // "http" or "https" for a well-formed address with a host, as libcurl reads it; else nothing.
    juce::String webSchemeOf (const juce::String& address);

    // True for an http or https address that a browser may be given: it also begins with its
    // scheme and "://" as written, so nothing before it can change how another reader takes it.
    bool isWebAddress (const juce::String& address);
} // namespace vorcenter
