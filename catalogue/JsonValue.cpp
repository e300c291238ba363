/*
 * Gives a parsed JSON value's text, number and members without failing: a request that doesn't fit
 * the value's type gets a fallback, not an error. The type decides which half of the integer/real
 * union may be read, so it is checked before either is used. Lookups return references, so a miss
 * yields one shared none value, and a chain of lookups through missing members stays valid.
 */
#include "catalogue/JsonValue.h"

#include <cmath>

namespace vorcenter
{
    namespace
    {
        const JsonValue& noValue()
        {
            static const JsonValue none {};
            return none;
        }

    } // namespace

    juce::String JsonValue::text() const
    {
        switch (type)
        {
            case Type::string:
                return string;
            case Type::integer:
                return juce::String (integer);
            case Type::real:
                // Only a whole number beyond 64 bits has its digits here; the double would lose
                // some of them.
                if (string.isNotEmpty())
                    return string;

                // The framework's own short form of a double, so 1.50 reads "1.5" as the framework reads it.
                // (It converts a NaN to int on the way, which is undefined.)
                return std::isnan (real) ? juce::String ("nan") : juce::var (real).toString();
            case Type::boolean:
                return integer != 0 ? "1" : "0";
            case Type::array:
                return "[Array]";
            case Type::object:
                return "[Object]";
            case Type::none:
            case Type::null:
                break;
        }

        return {};
    }

    double JsonValue::realValue() const
    {
        if (type == Type::real)
            return real;

        return (double) integerValue();
    }

    const JsonValue& JsonValue::operator[] (const char* key) const
    {
        // Searching from the end makes the last duplicate win: {"a":1,"a":2} gives 2 for a.
        if (type == Type::object)
            for (auto i = itemCount; i > 0; --i)
                if (items[i - 1].name == key)
                    return items[i - 1];

        return noValue();
    }

    const JsonValue& JsonValue::member (const juce::String& key) const
    {
        if (type == Type::object)
            for (auto i = itemCount; i > 0; --i)
                if (items[i - 1].name == key)
                    return items[i - 1];

        return noValue();
    }
} // namespace vorcenter
