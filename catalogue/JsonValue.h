#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace vorcenter
{
    // One value of a JSON document as JsonReader read it. An object keeps every member in the
    // order written, duplicates included; a lookup takes the last one of a name, as the framework's
    // reader did. Positions are byte offsets into the text the reader parsed.
    class JsonValue
    {
    public:
        enum class Type : juce::uint8
        {
            none, // no value: a missing member, or an empty document
            null,
            boolean,
            integer, // a whole number that fits 64 bits
            real, // a number with a fraction or an exponent, or a whole number beyond 64 bits
            string,
            array,
            object
        };

        JsonValue() = default;
        JsonValue (JsonValue&&) noexcept = default;
        JsonValue& operator= (JsonValue&&) noexcept = default;

        Type getType() const { return type; }
        bool isNone() const { return type == Type::none; }
        bool isObject() const { return type == Type::object; }
        bool isArray() const { return type == Type::array; }
        bool isString() const { return type == Type::string; }
        bool isNumber() const { return type == Type::integer || type == Type::real; }

        // The forgiving reading of any value as text: a string as it is, a number as digits, true
        // as "1", false as "0", null or nothing as empty, an array as "[Array]", an object as "[Object]".
        juce::String text() const;

        // Numbers (and booleans as 1 or 0); anything else reads as 0.
        juce::int64 integerValue() const { return type == Type::integer || type == Type::boolean ? integer : 0; }
        double realValue() const;

        // True for a number written with digits alone (no sign, fraction or exponent) that fits 64 bits.
        bool isPlainDigits() const { return type == Type::integer && plainDigits; }

        // The last member of that name; a none value when there is none or this is no object.
        const JsonValue& operator[] (const char* key) const;
        const JsonValue& member (const juce::String& key) const;

        // An array's elements, or an object's member values in document order; empty for the rest.
        class Children
        {
        public:
            Children (const JsonValue* firstChild, size_t number) : first (firstChild), count (number) {}

            const JsonValue* begin() const { return first; }
            const JsonValue* end() const { return first + count; }
            size_t size() const { return count; }
            bool empty() const { return count == 0; }
            const JsonValue& operator[] (size_t index) const { return first[index]; }

        private:
            const JsonValue* first;
            size_t count;
        };

        Children children() const { return { items.get(), itemCount }; }

        // For a member's value: its name (JsonReader::Outcome::keyPositionOf tells where it lies).
        const juce::String& key() const { return name; }

        // Where the value starts and ends, [begin, end).
        size_t beginPosition() const { return begin; }
        size_t endPosition() const { return end; }

    private:
        friend class JsonReader;

        Type type = Type::none;
        bool plainDigits = false;
        juce::uint32 begin = 0, end = 0, itemCount = 0; // 48 bytes in all: a text can hold a million values
        union
        {
            juce::int64 integer = 0;
            double real;
        };
        juce::String string; // a string's text; a number beyond 64 bits keeps its digits here
        juce::String name;
        std::unique_ptr<JsonValue[]> items; // one allocation per container, none while it is empty
    };
} // namespace vorcenter
