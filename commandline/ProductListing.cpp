/*
 * Turns the product model's entries into plain rows and prints them in two forms. of() takes what
 * is needed from each entry, and text() and json() then read the same rows, so both show the same
 * products in the same order. The aligned form passes the catalogue's strings through
 * printableText, while the JSON form leaves escaping to the serializer.
 */
#include "commandline/ProductListing.h"

#include "catalogue/PrintableText.h"

#include <nlohmann/json.hpp>

namespace vorcenter
{

    ProductListing ProductListing::of (const std::vector<AppliedProducts::Entry>& entries)
    {
        ProductListing listing;

        for (const auto& entry : entries)
        {
            const auto& product = entry.product;
            // Asked for once, so the button's text and the status line come from the same state.
            const auto state = entry.state();
            listing.rows.push_back ({ product.id, product.name, entry.installed.version, product.version,
                                      state.actionText(), state.statusLine() });
        }

        return listing;
    }

    juce::String ProductListing::text() const
    {
        std::vector<juce::StringArray> lines { { "ID", "NAME", "INSTALLED", "CATALOGUE", "ACTION" } };

        for (const auto& row : rows)
            lines.push_back ({ printableText (row.id), printableText (row.name),
                               row.installed.isEmpty() ? juce::String ("-") : printableText (row.installed),
                               printableText (row.version), row.action });

        std::vector<int> widths (5, 0);

        // Measured on the text as printed, headings included: INSTALLED has 9 characters, so its
        // column takes at least 11 with the gap of 2. The five widths match the five cells of a
        // line.
        for (const auto& line : lines)
            for (int column = 0; column < line.size(); ++column)
                widths[(size_t) column] = juce::jmax (widths[(size_t) column], line[column].length());

        juce::String text;

        for (const auto& line : lines)
        {
            juce::String out;

            // The last column stays unpadded, so lines get no trailing padding.
            for (int column = 0; column < line.size(); ++column)
                out << (column + 1 < line.size() ? line[column].paddedRight (' ', widths[(size_t) column] + 2)
                                                 : line[column]);

            text << out << "\n";
        }

        return text;
    }

    std::string ProductListing::json() const
    {
        // Starts as an array, so a listing without products gives [] and not null.
        auto list = nlohmann::json::array();

        for (const auto& row : rows)
        {
            nlohmann::json entry;
            entry["id"] = row.id.toStdString();
            entry["name"] = row.name.toStdString();
            entry["installed"] =
                row.installed.isEmpty() ? nlohmann::json() : nlohmann::json (row.installed.toStdString());
            entry["version"] = row.version.toStdString();
            entry["action"] = row.action.toStdString();
            entry["status"] = row.status.toStdString();
            list.push_back (std::move (entry));
        }

        // Invalid UTF-8 gets replacement characters; the default handler would make dump throw.
        return nlohmann::json { { "products", std::move (list) } }.dump (2, ' ', false,
                                                                         nlohmann::json::error_handler_t::replace)
               + "\n";
    }
} // namespace vorcenter
