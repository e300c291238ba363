#pragma once

#include "catalogue/JsonValue.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace vorcenter
{
    // The deepest nesting of arrays and objects the reader accepts; a real catalogue nests about 4 deep.
    constexpr int maxNesting = 256;

    // Reads JSON as forgivingly as the framework's own reader, which catalogues were written for (trailing commas, single-quoted
    // values, leading zeros, a minus apart from its digits, control characters in strings, any
    // escaped character, anything after the top-level value), in time linear in the text, with no
    // recursion deeper than maxNesting and without reading past the bytes it is given.
    //
    // Text is UTF-8 (a byte-order mark is skipped; one of UTF-16 turns the rest into UTF-8 first).
    // A zero byte ends the text. An invalid UTF-8 sequence becomes U+FFFD in the string that holds
    // it, and only there; \u escapes of a surrogate pair make one character, a lone one U+FFFD.
    class JsonReader
    {
    public:
        struct Position
        {
            int line = 0, column = 0; // from 1, counted in characters; 0 when there is none
        };

        enum class Encoding
        {
            utf8,
            utf8WithByteOrderMark,
            utf16
        };

        struct Outcome
        {
            bool ok = false; // the text holds an object or an array, or nothing at all
            bool tooDeep = false;
            juce::String error; // why not, when not ok
            Position errorPosition;

            JsonValue root; // none when the text is empty or not ok
            Encoding encoding = Encoding::utf8;
            juce::MemoryBlock text; // the UTF-8 the positions count in, followed by a zero byte
            size_t end = 0; // just past the top-level value

            std::vector<size_t> invalidSequences; // where U+FFFD stands for invalid UTF-8 (the first ones)
            size_t invalidSequenceCount = 0; // all of them

            // Line and column of a byte offset into text, counted as the framework's reader counted them.
            Position positionOf (size_t offset) const;

            // Where the name of a member of an object in root starts: its opening quote.
            size_t keyPositionOf (const JsonValue& member) const;

            // Just past the closing quote of that name.
            size_t keyEndPositionOf (const JsonValue& member) const;
        };

        // The one thing standard JSON allows and this reader refuses, as the framework's did: a
        // string can't hold the zero character.
        static constexpr const char* zeroCharacter = "a string holds \\u0000, which the application refuses";

        static constexpr size_t maxInvalidSequencesKept = 100;

        // Far beyond any catalogue, and within what the positions count.
        static constexpr size_t maxBytes = 256 * 1024 * 1024;

        static Outcome read (const void* data, size_t size);
        static Outcome read (const juce::MemoryBlock& bytes) { return read (bytes.getData(), bytes.getSize()); }

    private:
        class Parser;
        JsonReader() = delete;
    };
} // namespace vorcenter
