#pragma once

#include <juce_core/juce_core.h>

namespace vorcenter
{
    // serd reads collections "( )" and blank nodes "[ ]" by recursion, one level of the stack each:
    // a file nested some ten thousand deep ends the program. A plug-in's description nests three or
    // four deep.
    constexpr int maxTurtleNesting = 64;

    // How deep collections and blank nodes nest in Turtle text, counted outside strings (long ones
    // too), IRIs and comments; the count stops at the first level past maxTurtleNesting. Where the
    // text is not valid Turtle it may count more than a parser would reach, never less.
    int turtleNesting (const char* text, size_t size);

    // Whether lilv may be given text as a Turtle file: no deeper than maxTurtleNesting, and read by
    // serd, strictly, without a single error or an undefined prefix. Such a file brings no message
    // to standard error when lilv reads it, and nothing is printed while it is looked at here.
    bool isQuietTurtle (const juce::MemoryBlock& text);
} // namespace vorcenter
