/*
 * Finds where the values of a JSON text begin and end, so that a caller can edit the text by byte
 * offset. scan runs a Scanner once over the bytes: top demands an object or array, and value calls
 * itself for each nested value, building the tree of Values and Members as it goes. pos is the
 * state they share: each step starts there and moves it past what it consumed, and the offsets are
 * read from it. A failure at any depth travels up as an empty optional, so no partial tree is
 * returned.
 */
#include "tools/CatalogueToolSpans.h"

#include "catalogue/JsonReader.h"

#include <cstring>

namespace vorcenter
{

    namespace
    {
        // Recursive descent over the bytes; every step either consumes what it expects or gives up.
        class Scanner
        {
        public:
            // Keeps the pointer, not a copy, so the bytes have to outlast the scan. The result
            // holds offsets and decoded keys and doesn't point into them.
            Scanner (const char* utf8, size_t length) : text (utf8), size (length) {}

            std::optional<CatalogueToolSpans::Value> top()
            {
                skipWhitespace();

                // A bare string or number at the top is refused. Whatever follows the closing
                // bracket isn't looked at.
                if (peek() != '{' && peek() != '[')
                    return std::nullopt;

                return value (0);
            }

        private:
            const char* text;
            size_t size;
            size_t pos = 0;

            // 0 stands for the end, but a zero byte in the text looks the same, so match and value
            // also compare pos with size.
            char peek() const { return pos < size ? text[pos] : 0; }

            static bool isWhitespace (char c)
            {
                return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
            }

            void skipWhitespace()
            {
                while (pos < size && isWhitespace (text[pos]))
                    ++pos;
            }

            bool match (char c)
            {
                if (peek() != c || pos >= size)
                    return false;

                ++pos;
                return true;
            }

            // A quoted string from its opening quote; its decoded text when wanted.
            std::optional<juce::String> string (bool decode)
            {
                // The caller has seen a quote at pos. The same character has to close the string,
                // so the other kind of quote is ordinary content: 'a"b' is one value.
                const auto quote = text[pos++];
                juce::MemoryOutputStream decoded;

                for (;;)
                {
                    if (pos >= size)
                        return std::nullopt;

                    auto c = text[pos++];

                    if (c == quote)
                        break;

                    if (c != '\\')
                    {
                        if (decode)
                            decoded.writeByte (c);

                        continue;
                    }

                    if (pos >= size)
                        return std::nullopt;

                    // The character after a backslash is taken here, so an escaped quote doesn't
                    // reach the test that ends the string. This holds whether or not the text is
                    // decoded.
                    c = text[pos++];

                    if (c == 'u')
                    {
                        if (pos + 4 > size)
                            return std::nullopt;

                        const auto hex = juce::String (text + pos, 4);

                        if (! hex.containsOnly ("0123456789abcdefABCDEF"))
                            return std::nullopt;

                        pos += 4;

                        if (decode)
                            decoded.appendUTF8Char ((juce::juce_wchar) hex.getHexValue32());

                        continue;
                    }

                    if (decode)
                    {
                        switch (c)
                        {
                            case 'a':
                                c = '\a';
                                break;
                            case 'b':
                                c = '\b';
                                break;
                            case 'f':
                                c = '\f';
                                break;
                            case 'n':
                                c = '\n';
                                break;
                            case 'r':
                                c = '\r';
                                break;
                            case 't':
                                c = '\t';
                                break;
                            default:
                                break;
                        }

                        decoded.writeByte (c);
                    }
                }

                // Undecoded, the text is empty but the optional is filled: callers test the
                // optional, not the text, for failure.
                return decode ? decoded.toUTF8() : juce::String();
            }

            static bool endsNumber (char c) { return c == 0 || c == ',' || c == '}' || c == ']' || isWhitespace (c); }

            std::optional<CatalogueToolSpans::Value> value (int depth)
            {
                // The top value is at depth 0, so the deepest one read is at maxNesting - 1. The
                // limit bounds the recursion, and with it the stack that nested input can use.
                if (depth >= maxNesting)
                    return std::nullopt;

                skipWhitespace();

                CatalogueToolSpans::Value v;
                // Taken after the white space, so the span starts at the value's first byte: in {
                // "a": 12 } the value of a is [7, 9).
                v.begin = pos;
                const auto c = peek();

                if (pos >= size)
                    return std::nullopt;

                if (c == '{')
                {
                    v.kind = CatalogueToolSpans::Value::Kind::object;
                    ++pos;

                    for (;;)
                    {
                        skipWhitespace();

                        // Tested at the start of each round, this takes both {} and a comma before
                        // the bracket: {"a":1,} reads as one member. {,} fails, since a comma
                        // can't start a key.
                        if (match ('}'))
                            break;

                        if (peek() != '"')
                            return std::nullopt;

                        CatalogueToolSpans::Member m;
                        m.keyBegin = pos;
                        auto key = string (true);

                        if (! key)
                            return std::nullopt;

                        m.key = *key;
                        m.keyEnd = pos;
                        skipWhitespace();

                        if (! match (':'))
                            return std::nullopt;

                        auto inner = value (depth + 1);

                        if (! inner)
                            return std::nullopt;

                        m.value.push_back (std::move (*inner));
                        v.members.push_back (std::move (m));
                        skipWhitespace();

                        if (match (','))
                            continue;

                        if (match ('}'))
                            break;

                        return std::nullopt;
                    }
                }
                else if (c == '[')
                {
                    v.kind = CatalogueToolSpans::Value::Kind::array;
                    ++pos;

                    for (;;)
                    {
                        skipWhitespace();

                        if (match (']'))
                            break;

                        auto inner = value (depth + 1);

                        if (! inner)
                            return std::nullopt;

                        v.elements.push_back (std::move (*inner));
                        skipWhitespace();

                        if (match (','))
                            continue;

                        if (match (']'))
                            break;

                        return std::nullopt;
                    }
                }
                else if (c == '"' || c == '\'')
                {
                    if (! string (false))
                        return std::nullopt;
                }
                else if (c == '-' || (c >= '0' && c <= '9'))
                {
                    // After a minus the parser skips white space and takes the next character as a
                    // digit, whatever it is; then digits and the rest of a number run to a delimiter.
                    if (match ('-'))
                    {
                        skipWhitespace();

                        if (pos >= size)
                            return std::nullopt;
                    }

                    // Consumes the first digit, or whatever character came after the minus. The
                    // span starts at the minus, so "- 5," gives three bytes, the space included.
                    ++pos;

                    // peek gives 0 at the end of the text, which endsNumber counts as a delimiter,
                    // so the loop can't run past it.
                    while (! endsNumber (peek()))
                        ++pos;
                }
                else
                {
                    const char* words[] = { "true", "false", "null" };
                    bool matched = false;

                    for (auto* word : words)
                    {
                        const auto length = std::strlen (word);

                        // The length is compared first so that memcmp stays within the text. What
                        // follows the word isn't tested here: inside an object or array the caller
                        // then demands a comma or a closing bracket, so [truex] fails there.
                        if (pos + length <= size && std::memcmp (text + pos, word, length) == 0)
                        {
                            pos += length;
                            matched = true;
                            break;
                        }
                    }

                    if (! matched)
                        return std::nullopt;
                }

                v.end = pos;
                return v;
            }
        };
    } // namespace

    const CatalogueToolSpans::Member* CatalogueToolSpans::Value::find (const juce::String& key) const
    {
        // Searches from the back: with {"a":1,"a":2} the result is the member holding 2. The
        // pointer leads into members, so it is good only while this Value lives and that vector is
        // unchanged.
        for (auto m = members.rbegin(); m != members.rend(); ++m)
            if (m->key == key)
                return &*m;

        return nullptr;
    }

    std::optional<CatalogueToolSpans::Value> CatalogueToolSpans::scan (const char* utf8, size_t size)
    {
        return Scanner (utf8, size).top();
    }
} // namespace vorcenter
