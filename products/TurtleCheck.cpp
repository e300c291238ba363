#include "products/TurtleCheck.h"

#include <serd/serd.h>

#include <cstring>
#include <memory>
#include <string>

namespace vorcenter
{
    namespace
    {
        // Bytes that end an IRI: a parser stops there too, where the IRI is not valid.
        bool endsIri (char c)
        {
            return c == '>' || (unsigned char) c <= 0x20;
        }

        // After a backslash in a string: the escapes Turtle knows.
        bool isStringEscape (char c)
        {
            return std::strchr ("tbnrf\"'\\uU", c) != nullptr && c != 0;
        }

        struct ReaderDeleter
        {
            void operator() (SerdReader* reader) const { serd_reader_free (reader); }
        };

        struct EnvDeleter
        {
            void operator() (SerdEnv* env) const { serd_env_free (env); }
        };

        // What a strict reading found: the prefixes defined so far, and whether anything was wrong.
        struct Reading
        {
            std::unique_ptr<SerdEnv, EnvDeleter> env { serd_env_new (nullptr) };
            bool wrong = false;

            // A prefixed name that names no defined prefix is an error for whoever stores it.
            void check (const SerdNode* node)
            {
                SerdChunk prefix {}, suffix {};

                if (node != nullptr && node->type == SERD_CURIE
                    && serd_env_expand (env.get(), node, &prefix, &suffix) != SERD_SUCCESS)
                    wrong = true;
            }
        };

        SerdStatus onError (void* handle, const SerdError*)
        {
            static_cast<Reading*> (handle)->wrong = true;
            return SERD_SUCCESS;
        }

        SerdStatus onBase (void* handle, const SerdNode* uri)
        {
            auto& reading = *static_cast<Reading*> (handle);

            if (serd_env_set_base_uri (reading.env.get(), uri) != SERD_SUCCESS)
                reading.wrong = true;

            return SERD_SUCCESS;
        }

        SerdStatus onPrefix (void* handle, const SerdNode* name, const SerdNode* uri)
        {
            auto& reading = *static_cast<Reading*> (handle);

            if (serd_env_set_prefix (reading.env.get(), name, uri) != SERD_SUCCESS)
                reading.wrong = true;

            return SERD_SUCCESS;
        }

        SerdStatus onStatement (void* handle,
                                SerdStatementFlags,
                                const SerdNode* graph,
                                const SerdNode* subject,
                                const SerdNode* predicate,
                                const SerdNode* object,
                                const SerdNode* datatype,
                                const SerdNode*)
        {
            auto& reading = *static_cast<Reading*> (handle);

            for (const auto* node : { graph, subject, predicate, object, datatype })
                reading.check (node);

            return SERD_SUCCESS;
        }
    } // namespace

    int turtleNesting (const char* text, size_t size)
    {
        int depth = 0, deepest = 0;
        size_t i = 0;
        const auto at = [&] (size_t k) { return k < size ? text[k] : '\0'; };

        while (i < size && deepest <= maxTurtleNesting)
        {
            const auto c = text[i];

            if (c == '#')
            {
                while (i < size && text[i] != '\n' && text[i] != '\r')
                    ++i;
            }
            else if (c == '<')
            {
                for (++i; i < size && ! endsIri (text[i]); ++i)
                    if (text[i] == '\\')
                        ++i;

                // A '>' ends it; anything else that ended it is looked at again, outside.
                i += at (i) == '>' ? 1 : 0;
            }
            else if (c == '"' || c == '\'')
            {
                const auto isLong = at (i + 1) == c && at (i + 2) == c;
                i += isLong ? 3 : 1;

                while (i < size)
                {
                    if (text[i] == '\\')
                    {
                        // An escape Turtle doesn't know is an error; a parser that carries on
                        // past one reads from the next line, outside any string.
                        if (! isStringEscape (at (i + 1)))
                            break;

                        i += 2;
                    }
                    else if (text[i] == c && (! isLong || (at (i + 1) == c && at (i + 2) == c)))
                    {
                        i += isLong ? 3 : 1;
                        break;
                    }
                    else if (! isLong && (text[i] == '\n' || text[i] == '\r'))
                    {
                        break;
                    }
                    else
                    {
                        ++i;
                    }
                }
            }
            else
            {
                if (c == '(' || c == '[')
                    deepest = juce::jmax (deepest, ++depth);
                else if ((c == ')' || c == ']') && depth > 0)
                    --depth;

                // Outside strings a backslash escapes the next character of a name, "\(" or "\#" too.
                i += c == '\\' ? 2 : 1;
            }
        }

        return deepest;
    }

    bool isQuietTurtle (const juce::MemoryBlock& text)
    {
        // An empty file describes nothing: it is passed over as one that can't be read, whatever
        // serd makes of no text.
        if (text.isEmpty())
            return false;

        const auto* bytes = static_cast<const char*> (text.getData());

        // serd reads a file to its end but a string to its first zero byte: the two must be the same text.
        if (std::memchr (bytes, 0, text.getSize()) != nullptr
            || turtleNesting (bytes, text.getSize()) > maxTurtleNesting)
            return false;

        Reading reading;
        const std::unique_ptr<SerdReader, ReaderDeleter> reader (
            serd_reader_new (SERD_TURTLE, &reading, nullptr, onBase, onPrefix, onStatement, nullptr));

        if (reader == nullptr || reading.env == nullptr)
            return false;

        serd_reader_set_strict (reader.get(), true);
        serd_reader_set_error_sink (reader.get(), onError, &reading);

        const std::string terminated (bytes, text.getSize());
        const auto status = serd_reader_read_string (reader.get(), (const uint8_t*) terminated.c_str());
        return status == SERD_SUCCESS && ! reading.wrong;
    }
} // namespace vorcenter
