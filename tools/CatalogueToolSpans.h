#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vorcenter
{

    // Where each value of a JSON text lies, as byte offsets into its UTF-8, so that a value can be
    // replaced or a member added without touching a byte of the rest. It reads the text the way
    // the catalogue reader does (single-quoted values, a minus that takes the next character as a digit,
    // trailing commas), so it finds the same members the catalogue reader sees.
    class CatalogueToolSpans
    {
    public:
        struct Value;

        struct Member
        {
            juce::String key; // decoded
            size_t keyBegin = 0; // the opening quote
            size_t keyEnd = 0; // just past the closing quote
            std::vector<Value> value; // exactly one; a vector because Value is not complete here
        };

        struct Value
        {
            enum class Kind
            {
                object,
                array,
                other
            };

            Kind kind = Kind::other;
            size_t begin = 0, end = 0; // [begin, end)
            std::vector<Member> members; // objects, in text order
            std::vector<Value> elements; // arrays

            // The member the reader would use: the last one of that name.
            const Member* find (const juce::String& key) const;
        };

        // The top-level object or array of the text, or nothing when the text does not read as one.
        static std::optional<Value> scan (const char* utf8, size_t size);

    private:
        CatalogueToolSpans() = delete;
    };
} // namespace vorcenter
