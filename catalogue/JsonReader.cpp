/*
 * Reads JSON bytes into a tree of JsonValue in one pass by recursive descent. JsonReader::read
 * first brings the input to UTF-8 without a byte-order mark and puts zero bytes behind it; Parser
 * then walks it with the single cursor p. Finished children wait on the stack pending until their
 * container closes and takes them. The first failure stores its message and position, and false
 * travels up through the levels. Values keep offsets into Outcome::text, not pointers, and the
 * position methods at the end turn these into places in the text.
 */
#include "catalogue/JsonReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace vorcenter
{
    namespace
    {
        using Byte = juce::uint8;

        constexpr juce::juce_wchar invalidCharacter = -1;
        constexpr juce::juce_wchar replacementCharacter = 0xfffd;

        // The white space of the framework's reader in the C locale the application runs in.
        bool isSpace (Byte c)
        {
            return c == ' ' || (c >= 9 && c <= 13);
        }

        bool isDigit (Byte c)
        {
            return c >= '0' && c <= '9';
        }

        int hexValue (Byte c)
        {
            if (isDigit (c))
                return c - '0';

            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;

            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;

            return -1;
        }

        // One character of well-formed UTF-8 from a byte of 0x80 or more. An ill-formed sequence
        // gives invalidCharacter and is passed over as one maximal subpart, as Unicode recommends.
        // The zero byte behind the text stops it like any byte that doesn't fit.
        juce::juce_wchar decodeUtf8 (const Byte*& p)
        {
            // The lead byte gives the top bits and the number of bytes to follow, each of which
            // adds six bits. For 0xC3 0xA9, 0xC3 & 0x1f is 3, 3 << 6 is 0xC0, and 0xA9 & 0x3f adds
            // 0x29, which makes U+00E9.
            const auto lead = *p++;
            int following = 0;
            auto low = (Byte) 0x80, high = (Byte) 0xbf;
            juce::juce_wchar c = 0;

            // 0xC0 and 0xC1 could only begin overlong forms, so they end in the invalid case, like
            // a stray continuation byte and anything above 0xF4.
            if (lead >= 0xc2 && lead <= 0xdf)
            {
                following = 1;
                c = lead & 0x1f;
            }
            else if (lead >= 0xe0 && lead <= 0xef)
            {
                following = 2;
                c = lead & 0x0f;
                low = lead == 0xe0 ? 0xa0 : 0x80; // no overlong forms
                high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
            }
            else if (lead >= 0xf0 && lead <= 0xf4)
            {
                following = 3;
                c = lead & 0x07;
                low = lead == 0xf0 ? 0x90 : 0x80;
                high = lead == 0xf4 ? 0x8f : 0xbf; // nothing beyond U+10FFFF
            }
            else
            {
                return invalidCharacter;
            }

            for (int i = 0; i < following; ++i)
            {
                const auto next = *p;

                // The byte that doesn't fit stays unread: in 0xE2 0x82 0x41 the first two count as
                // one ill-formed sequence and the A is then read as itself.
                if (next < low || next > high)
                    return invalidCharacter;

                c = (c << 6) | (next & 0x3f);
                ++p;
                // The narrower bounds set above hold for the second byte alone.
                low = 0x80;
                high = 0xbf;
            }

            return c;
        }

        void appendUtf8 (std::string& out, juce::juce_wchar c)
        {
            char bytes[4] = {};
            const auto length = juce::CharPointer_UTF8::getBytesRequiredFor (c);
            juce::CharPointer_UTF8 (bytes).write (c);
            out.append (bytes, length);
        }

        // A UTF-16 text (after its byte-order mark) as UTF-8, up to a zero character. A surrogate
        // that isn't half of a pair becomes U+FFFD.
        std::string utf8FromUtf16 (const Byte* data, size_t size, bool bigEndian)
        {
            std::string out;
            // A two-byte unit takes at most three bytes in UTF-8, and a surrogate pair of four
            // bytes takes four, so half as much again is enough.
            out.reserve (size + size / 2);
            const auto units = size / 2;

            const auto unitAt = [&] (size_t i) -> juce::juce_wchar
            {
                const auto a = data[2 * i], b = data[2 * i + 1];
                return bigEndian ? (juce::juce_wchar) ((a << 8) | b) : (juce::juce_wchar) ((b << 8) | a);
            };

            for (size_t i = 0; i < units; ++i)
            {
                auto c = unitAt (i);

                if (c == 0)
                    break;

                // Each half of a pair carries ten bits, counted from 0x10000: 0xD83D 0xDE00 gives
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The ++i passes over the second half.
                if (c >= 0xd800 && c <= 0xdbff && i + 1 < units && unitAt (i + 1) >= 0xdc00 && unitAt (i + 1) <= 0xdfff)
                    c = 0x10000 + ((c - 0xd800) << 10) + (unitAt (++i) - 0xdc00);
                else if (c >= 0xd800 && c <= 0xdfff)
                    c = replacementCharacter;

                appendUtf8 (out, c);
            }

            return out;
        }
    } // namespace

    class JsonReader::Parser
    {
    public:
        // The pointers lead into outcome.text, so that block must already carry its closing zero
        // bytes and must not change until run has returned.
        explicit Parser (Outcome& outcomeToFill)
            : outcome (outcomeToFill), start (static_cast<const Byte*> (outcomeToFill.text.getData())), p (start)
        {
            // Room for every value the text could hold (one per two bytes), so that the stack never
            // moves as it grows: untouched, the room costs address space, not memory.
            pending.reserve (juce::jmin (outcomeToFill.text.getSize() / 2 + 1, (size_t) 4 * 1024 * 1024));
        }

        // Only an object or an array may be the root. Empty text, or white space alone, succeeds
        // and leaves the root as it was made. What follows the root isn't looked at; outcome.end
        // tells where reading stopped.
        void run()
        {
            skipSpace();
            const auto c = *p;

            if (c == '{' || c == '[')
            {
                if (! parseValue (outcome.root, 0))
                {
                    outcome.root = {};
                    return;
                }
            }
            else if (c != 0)
            {
                fail ("Expected '{' or '['", p);
                return;
            }

            outcome.end = offsetOf (p);
            outcome.ok = true;
        }

    private:
        Outcome& outcome;
        const Byte* const start;
        const Byte* p; // never beyond the zero byte that ends the text
        std::string buffer;

        // The children of the containers under way, innermost last: each container takes its own
        // when it closes, in a vector of just their number.
        std::vector<JsonValue> pending;

        // Takes the top of the stack, from first on. In [1,[2,3]] the outer array starts at 0 and
        // the inner one at 1. When the inner closes, pending holds 1, 2 and 3; it takes the last
        // two, cuts the stack back to one entry and is then pushed itself as the outer array's
        // second child.
        void adoptPending (JsonValue& container, size_t first)
        {
            const auto count = pending.size() - first;

            if (count == 0)
                return;

            container.items = std::make_unique<JsonValue[]> (count);
            container.itemCount = (juce::uint32) count;
            std::move (pending.begin() + (std::ptrdiff_t) first, pending.end(), container.items.get());
            pending.resize (first);
        }

        // Counted in outcome.text, which lacks the byte-order mark and may have been converted
        // from UTF-16, so an offset need not match the caller's own bytes.
        juce::uint32 offsetOf (const Byte* at) const { return (juce::uint32) (at - start); }

        // Returns false so that a caller can fail in one statement. Callers pass false on without
        // calling this again, so the innermost message stays.
        bool fail (const char* message, const Byte* at)
        {
            outcome.error = message;
            outcome.errorPosition = outcome.positionOf (offsetOf (at));
            return false;
        }

        bool endedTooSoon (const char* inside) { return fail (inside, p); }

        void skipSpace()
        {
            while (isSpace (*p))
                ++p;
        }

        // The list stops growing at its limit while the count goes on, so a text full of bad bytes
        // can't fill memory with offsets.
        void noteInvalid (const Byte* at)
        {
            if (outcome.invalidSequences.size() < maxInvalidSequencesKept)
                outcome.invalidSequences.push_back (offsetOf (at));

            ++outcome.invalidSequenceCount;
        }

        // Reads one value at p into v, whose name, if it has one, parseMembers has set before.
        // depth is the number of containers around the value; v.begin and v.end enclose the value
        // without its name or the white space around it.
        bool parseValue (JsonValue& v, int depth)
        {
            skipSpace();
            const auto* at = p;
            v.begin = offsetOf (at);

            switch (*p)
            {
                case '{':
                case '[':
                {
                    // Each level of nesting is a further round of recursion, so this limit keeps a
                    // long run of opening brackets from using up the call stack. The root
                    // container counts as level 1.
                    if (depth + 1 > maxNesting)
                    {
                        outcome.tooDeep = true;
                        return fail ("it nests arrays and objects deeper than the limit", at);
                    }

                    const auto isObject = *p++ == '{';
                    v.type = isObject ? JsonValue::Type::object : JsonValue::Type::array;

                    if (! (isObject ? parseMembers (v, depth + 1) : parseElements (v, depth + 1)))
                        return false;

                    break;
                }

                case '"':
                case '\'':
                {
                    const auto quote = *p++;
                    v.type = JsonValue::Type::string;

                    if (! parseString (quote, v.string))
                        return false;

                    break;
                }

                case '-':
                    ++p;
                    // White space between the minus and the digits is accepted, so - 5 reads as
                    // -5.
                    skipSpace();

                    if (! parseNumber (v, true))
                        return false;

                    break;

                case 't':
                case 'f':
                case 'n':
                {
                    const char* word = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
                    const auto length = std::strlen (word);

                    // Compares up to five bytes even if the text ends sooner, which the six zero
                    // bytes that read appends allow for. What follows the word is left to the
                    // container's loop: truex fails there, at the x.
                    if (std::memcmp (p, word, length) != 0)
                        return fail ("Syntax error", at);

                    p += length;
                    v.type = *word == 'n' ? JsonValue::Type::null : JsonValue::Type::boolean;
                    v.integer = *word == 't' ? 1 : 0;
                    break;
                }

                case 0:
                    return endedTooSoon ("the text ends where a value should be");

                default:
                    if (! isDigit (*p))
                        return fail ("Syntax error", at);

                    if (! parseNumber (v, false))
                        return false;

                    break;
            }

            v.end = offsetOf (p);
            return true;
        }

        // Called with p behind the opening brace. A comma leads back to the top, where a closing
        // brace is accepted too, so {"a":1,} has one member. Names need double quotes, though
        // string values may use single ones. Equal names aren't merged: each member stays, in the
        // order of the text.
        bool parseMembers (JsonValue& object, int depth)
        {
            const auto first = pending.size();
            const auto closed = [&]
            {
                ++p;
                adoptPending (object, first);
                return true;
            };

            for (;;)
            {
                skipSpace();

                if (*p == '}')
                    return closed();

                if (*p == 0)
                    return endedTooSoon ("the text ends inside an object");

                if (*p != '"')
                    return fail ("Expected a property name in double-quotes", p);

                JsonValue member;
                ++p;

                if (! parseString ('"', member.name))
                    return false;

                skipSpace();

                if (*p != ':')
                    return fail ("Expected ':'", p);

                ++p;

                if (! parseValue (member, depth))
                    return false;

                pending.push_back (std::move (member));
                skipSpace();

                if (*p == ',')
                {
                    ++p;
                    continue;
                }

                if (*p == '}')
                    return closed();

                return *p == 0 ? endedTooSoon ("the text ends inside an object") : fail ("Expected ',' or '}'", p);
            }
        }

        // Works as parseMembers does, without names: [1,] has one element, while [1,,2] fails
        // because a comma can't begin a value.
        bool parseElements (JsonValue& array, int depth)
        {
            const auto first = pending.size();
            const auto closed = [&]
            {
                ++p;
                adoptPending (array, first);
                return true;
            };

            for (;;)
            {
                skipSpace();

                if (*p == ']')
                    return closed();

                if (*p == 0)
                    return endedTooSoon ("the text ends inside an array");

                JsonValue element;

                if (! parseValue (element, depth))
                    return false;

                pending.push_back (std::move (element));
                skipSpace();

                if (*p == ',')
                {
                    ++p;
                    continue;
                }

                if (*p == ']')
                    return closed();

                return *p == 0 ? endedTooSoon ("the text ends inside an array") : fail ("Expected ',' or ']'", p);
            }
        }

        // Four hexadecimal digits at p, or -1.
        int hexUnitAt (const Byte* at) const
        {
            int unit = 0;

            for (int i = 0; i < 4; ++i)
            {
                // The zero byte behind the text is no digit, so this stops there.
                const auto digit = hexValue (at[i]);

                if (digit < 0)
                    return -1;

                unit = (unit << 4) | digit;
            }

            return unit;
        }

        // Called with p behind the opening quote, and leaves it behind the closing one. The text
        // is gathered in buffer, which names and values share; this works because no string is
        // read inside another. Line breaks and other control characters are taken as they stand,
        // apart from zero.
        bool parseString (Byte quote, juce::String& result)
        {
            buffer.clear();

            for (;;)
            {
                const auto c = *p;

                if (c == quote)
                {
                    ++p;
                    break;
                }

                if (c == 0)
                    return endedTooSoon ("the text ends inside a string");

                if (c < 0x80 && c != '\\')
                {
                    buffer.push_back ((char) c);
                    ++p;
                    continue;
                }

                if (c >= 0x80)
                {
                    appendCharacter();
                    continue;
                }

                // An escape: the framework's reader takes any character after the backslash as itself.
                const auto* escape = p++;
                // p now rests on the character after the backslash. Cases that end in break leave
                // it to the ++p below the switch; those that move p themselves use continue, which
                // goes back to the loop.
                const auto e = *p;

                switch (e)
                {
                    case 0:
                        return endedTooSoon ("the text ends inside a string");
                    case 'a':
                        buffer.push_back ('\a');
                        break;
                    case 'b':
                        buffer.push_back ('\b');
                        break;
                    case 'f':
                        buffer.push_back ('\f');
                        break;
                    case 'n':
                        buffer.push_back ('\n');
                        break;
                    case 'r':
                        buffer.push_back ('\r');
                        break;
                    case 't':
                        buffer.push_back ('\t');
                        break;
                    case 'u':
                    {
                        const auto unit = hexUnitAt (p + 1);

                        if (unit < 0)
                            return fail ("Syntax error in unicode escape sequence", escape + 1);

                        // A zero would end the juce::String early and cut off the rest, so it
                        // fails the whole text.
                        if (unit == 0)
                            return fail (zeroCharacter, escape);

                        p += 5;
                        juce::juce_wchar character = unit;

                        if (unit >= 0xd800 && unit <= 0xdbff && p[0] == '\\' && p[1] == 'u')
                        {
                            if (const auto low = hexUnitAt (p + 2); low >= 0xdc00 && low <= 0xdfff)
                            {
                                character = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                                p += 6;
                            }
                        }

                        if (character >= 0xd800 && character <= 0xdfff)
                            character = replacementCharacter;

                        appendUtf8 (buffer, character);
                        continue;
                    }
                    default:
                        // The character is decoded whole, since taking only its first byte would
                        // split the sequence.
                        if (e >= 0x80)
                        {
                            appendCharacter();
                            continue;
                        }

                        // This is how an escaped quote, slash or backslash gets in; a letter
                        // without a meaning of its own, as in \q, gives that letter.
                        buffer.push_back ((char) e);
                        break;
                }

                ++p;
            }

            result = juce::String (juce::CharPointer_UTF8 (buffer.data()),
                                   juce::CharPointer_UTF8 (buffer.data() + buffer.size()));
            return true;
        }

        // A character of 0x80 or more at p, or U+FFFD for an ill-formed sequence there.
        void appendCharacter()
        {
            const auto* at = p;
            const auto character = decodeUtf8 (p);

            if (character == invalidCharacter)
            {
                noteInvalid (at);
                appendUtf8 (buffer, replacementCharacter);
                return;
            }

            buffer.append (reinterpret_cast<const char*> (at), (size_t) (p - at));
        }

        // As the framework's reader: the first character (after a minus, whatever it is) counts
        // as a digit; digits up to a delimiter make a whole number; a point or an exponent sends
        // it back to read the same characters as a double. Nothing here overflows: a whole number
        // beyond 64 bits keeps its digits as its text and a double as its value.
        bool parseNumber (JsonValue& v, bool negative)
        {
            const auto* original = p;

            if (*p == 0)
                return endedTooSoon ("the text ends inside a number");

            const auto firstIsDigit = isDigit (*p);
            juce::juce_wchar first = *p;

            if (first >= 0x80)
                first = decodeUtf8 (p);
            else
                ++p;

            juce::int64 whole = (juce::int64) first - '0';
            double approximate = (double) whole;
            bool beyond = false;

            for (;;)
            {
                const auto c = *p;

                if (isDigit (c))
                {
                    const auto digit = c - '0';
                    ++p;
                    approximate = approximate * 10.0 + digit;

                    // The builtins report an overflow instead of causing undefined behaviour. For
                    // 9223372036854775808 the product 9223372036854775800 still fits but adding 8
                    // doesn't, as the largest value ends in 807. From then on only approximate
                    // goes on counting.
                    if (! beyond)
                        beyond =
                            __builtin_mul_overflow (whole, 10, &whole) || __builtin_add_overflow (whole, digit, &whole);

                    continue;
                }

                if (c == 'e' || c == 'E' || c == '.')
                {
                    p = original;
                    return parseDouble (v, negative);
                }

                if (isSpace (c) || c == ',' || c == '}' || c == ']' || c == 0)
                    break;

                return fail ("Syntax error in number", p);
            }

            // The smallest 64-bit number has no positive counterpart, so negating it would
            // overflow; it becomes a double as well.
            if (beyond || (negative && whole == std::numeric_limits<juce::int64>::min()))
            {
                v.type = JsonValue::Type::real;
                v.real = negative ? -approximate : approximate;

                if (firstIsDigit)
                {
                    const auto* digits = original;

                    // Leading zeros go, so 0009223372036854775808 keeps 9223372036854775808 as its
                    // text. The loop ends because a number this large has a digit other than 0.
                    while (*digits == '0')
                        ++digits;

                    v.string = (negative ? "-" : "")
                               + juce::String (reinterpret_cast<const char*> (digits), (size_t) (p - digits));
                }

                return true;
            }

            v.type = JsonValue::Type::integer;
            v.integer = negative ? -whole : whole;
            // The catalogue's serial relies on this mark. A minus, or a first character that was
            // no digit, leaves it false even where the value comes out as a whole number.
            v.plainDigits = ! negative && firstIsDigit;
            return true;
        }

        // What juce::CharacterFunctions::readDoubleValue reads at p, without its overflows: its
        // 18 significant digits, then an exponent kept within the range of a double.
        bool parseDouble (JsonValue& v, bool negative)
        {
            constexpr int maxSignificantDigits = 18;
            const auto* original = p;
            std::string number;

            const auto finish = [&] (double value)
            {
                v.type = JsonValue::Type::real;
                v.real = negative ? -value : value;
                return true;
            };

            // The minus that parseValue read is in negative, so a sign here is a second one.
            // finish applies the outer sign to the result: --1.5 gives 1.5.
            if (*p == '-' || *p == '+')
            {
                if (*p == '-')
                    number.push_back ('-');

                ++p;
            }

            const auto innerNegative = ! number.empty();
            const auto lower = (Byte) (*p | 0x20);

            if (lower == 'n' || lower == 'i')
            {
                const char* rest = lower == 'n' ? "an" : "nf";

                if ((p[1] | 0x20) == rest[0] && (p[2] | 0x20) == rest[1])
                {
                    p += 3;
                    return finish (lower == 'n' ? std::numeric_limits<double>::quiet_NaN()
                                                : (innerNegative ? -1 : 1) * std::numeric_limits<double>::infinity());
                }

                p = original;
                return finish (0.0);
            }

            int significant = 0;
            juce::int64 extraExponent = 0;
            bool point = false, leadingZeros = false;

            for (;;)
            {
                if (isDigit (*p))
                {
                    const auto digit = *p++;

                    // Digits past the eighteenth are dropped, not rounded. Before the point each
                    // one still multiplies the value by ten, so it goes into the exponent:
                    // 1234567890123456789.5 is read as 123456789012345678 with e1.
                    if (significant >= maxSignificantDigits)
                    {
                        if (! point)
                            extraExponent = juce::jmin (extraExponent + 1, (juce::int64) 1000000);

                        continue;
                    }

                    // Zeros before the first other digit take no place among the eighteen, but
                    // they are noted, so that 0e5 still counts as having a digit.
                    if (! point && significant == 0 && digit == '0')
                    {
                        leadingZeros = true;
                        continue;
                    }

                    number.push_back ((char) digit);
                    ++significant;
                }
                else if (! point && *p == '.')
                {
                    ++p;
                    number.push_back ('.');
                    point = true;
                }
                else
                {
                    break;
                }
            }

            // No digit was found: the value is 0 and p goes back to the start, where the
            // container's loop then judges the characters left unread.
            if (! leadingZeros && significant == 0)
            {
                p = original;
                return finish (0.0);
            }

            juce::int64 exponent = extraExponent;

            if (*p == 'e' || *p == 'E')
            {
                const auto* startOfExponent = p++;
                const auto positive = *p != '-';

                if (*p == '-' || *p == '+')
                    ++p;

                const auto* digits = p;
                juce::int64 written = 0;

                // Held at 1000000000, so a long row of exponent digits can't overflow.
                while (isDigit (*p))
                    written = juce::jmin (written * 10 + (*p++ - '0'), (juce::int64) 1000000000);

                // An e without digits isn't part of the number: p goes back to it and the
                // container's loop fails there.
                if (p == digits)
                    p = startOfExponent;

                exponent += positive ? written : -written;
            }

            // The limits look at the exponent alone, whatever the digits: below -308 the result is
            // 0 and above 309 it is infinity, so 1e-309 and 1e310 never reach readDoubleValue.
            if (exponent < std::numeric_limits<double>::min_exponent10 - 1)
                return finish (innerNegative ? -0.0 : 0.0);

            if (exponent > std::numeric_limits<double>::max_exponent10 + 1)
                return finish ((innerNegative ? -1 : 1) * std::numeric_limits<double>::infinity());

            if (exponent != 0)
                number += "e" + std::to_string (exponent);

            auto text = juce::CharPointer_ASCII (number.c_str());
            return finish (juce::CharacterFunctions::readDoubleValue (text));
        }
    };

    // Line and column count from 1. Columns count characters, not bytes, by passing over
    // continuation bytes: after a two-byte character at the start of a line comes column 2, not 3.
    // An offset beyond the end gives the position of the end.
    JsonReader::Position JsonReader::Outcome::positionOf (size_t offset) const
    {
        Position position { 1, 1 };
        const auto* bytes = static_cast<const Byte*> (text.getData());
        const auto limit = juce::jmin (offset, text.getSize());

        for (size_t i = 0; i < limit && bytes[i] != 0; ++i)
        {
            if (bytes[i] == '\n')
            {
                ++position.line;
                position.column = 1;
            }
            else if ((bytes[i] & 0xc0) != 0x80)
            {
                ++position.column;
            }
        }

        return position;
    }

    // Gives the offset just behind the name's closing quote. In {"a": 1} the value begins at 6;
    // stepping back over the space and the colon leads to 4. An array element or the root has no
    // name before it, and its own begin comes back instead.
    size_t JsonReader::Outcome::keyEndPositionOf (const JsonValue& member) const
    {
        const auto* bytes = static_cast<const Byte*> (text.getData());
        auto i = juce::jmin ((size_t) member.beginPosition(), text.getSize());

        // Back over the colon and the white space around it to the name's closing quote.
        while (i > 0 && isSpace (bytes[i - 1]))
            --i;

        if (i > 0 && bytes[i - 1] == ':')
            --i;

        while (i > 0 && isSpace (bytes[i - 1]))
            --i;

        return i > 0 && bytes[i - 1] == '"' ? i : member.beginPosition();
    }

    // In {"a": 1} the name's end is 4, so the search starts from the closing quote at 3 and finds
    // the opening one at 1. A value without a name gives its own begin, as keyEndPositionOf does.
    size_t JsonReader::Outcome::keyPositionOf (const JsonValue& member) const
    {
        const auto* bytes = static_cast<const Byte*> (text.getData());
        auto i = keyEndPositionOf (member);

        if (i == member.beginPosition())
            return i;

        // On from the closing quote to the first quote that no odd run of backslashes escapes: the opening one.
        for (--i; i > 0;)
        {
            if (bytes[--i] != '"')
                continue;

            size_t backslashes = 0;

            while (backslashes < i && bytes[i - 1 - backslashes] == '\\')
                ++backslashes;

            if (backslashes % 2 == 0)
                return i;
        }

        return member.beginPosition();
    }

    JsonReader::Outcome JsonReader::read (const void* data, size_t size)
    {
        Outcome outcome;
        const auto* bytes = static_cast<const Byte*> (data);

        if (bytes == nullptr)
            size = 0;

        if (size > maxBytes)
        {
            outcome.error = "it is too large to read";
            outcome.errorPosition = { 1, 1 };
            return outcome;
        }

        const auto startsWith = [&] (std::initializer_list<Byte> prefix)
        { return size >= prefix.size() && std::equal (prefix.begin(), prefix.end(), bytes); };

        // Neither pair of bytes can begin valid UTF-8, so this test can't take UTF-8 text for
        // UTF-16.
        if (startsWith ({ 0xff, 0xfe }) || startsWith ({ 0xfe, 0xff }))
        {
            outcome.encoding = Encoding::utf16;
            const auto utf8 = utf8FromUtf16 (bytes + 2, size - 2, bytes[0] == 0xfe);
            outcome.text.replaceAll (utf8.data(), utf8.size());
        }
        else
        {
            if (startsWith ({ 0xef, 0xbb, 0xbf }))
            {
                outcome.encoding = Encoding::utf8WithByteOrderMark;
                // The mark is no white space to the parser, which would refuse it as the root's
                // first character.
                bytes += 3;
                size -= 3;
            }

            // As ever, a zero byte ends the text.
            if (const auto* zero = size > 0 ? std::memchr (bytes, 0, size) : nullptr)
                size = (size_t) (static_cast<const Byte*> (zero) - bytes);

            outcome.text.replaceAll (bytes, size);
        }

        // The parser stops at a zero byte, and never looks beyond the one that ends the text.
        outcome.text.append ("\0\0\0\0\0\0", 6);
        // Parser fills outcome by reference and is gone before the return, so its pointers don't
        // outlive the text they lead into.
        Parser (outcome).run();
        return outcome;
    }
} // namespace vorcenter
