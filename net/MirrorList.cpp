/*
 * Gathers mirror addresses from the environment or from a file and turns them into a checked list
 * with at most one line of warning. A Places value says where to look; read() takes the first
 * place that is there and hands its text to parse(), which splits, trims and filters it. Nothing
 * is merged: a place that is found hides those after it, even when it yields no address.
 * addressesOf() then sets a relative path behind every address kept.
 */
#include "net/MirrorList.h"

#include "files/WholeFile.h"
#include "net/WebAddress.h"

#include <cstdlib>

namespace vorcenter
{
    MirrorList::Places MirrorList::Places::ofThisUser()
    {
        Places places;

        if (const auto* value = std::getenv ("VORLANE_MIRRORS"))
        {
            // Set even for an empty value, so an empty variable still hides both files.
            places.environmentSet = true;
            places.environment = juce::String::fromUTF8 (value);
        }

        // A relative XDG_CONFIG_HOME is ignored, as is an empty one, and ~/.config is used
        // instead.
        const auto* configHome = std::getenv ("XDG_CONFIG_HOME");
        const juce::File config = configHome != nullptr && juce::File::isAbsolutePath (configHome)
                                      ? juce::File (configHome)
                                      : juce::File ("~/.config");
        places.userFile = config.getChildFile ("Vorlane Center").getChildFile ("mirrors");
        places.systemFile = juce::File ("/etc/vorlane-center/mirrors");
        return places;
    }

    MirrorList::Places MirrorList::Places::none()
    {
        // An environment that counts as set but holds no text makes read() stop at its first
        // branch with an empty list, before it looks at any file.
        Places places;
        places.environmentSet = true;
        return places;
    }

    MirrorList MirrorList::read (const Places& places)
    {
        if (places.environmentSet)
            return parse (places.environment, "VORLANE_MIRRORS");

        for (const auto& file : { places.userFile, places.systemFile })
        {
            // A default-made File marks a place that wasn't given.
            if (file == juce::File())
                continue;

            juce::MemoryBlock bytes;

            switch (readWhole (file, maxFileBytes, bytes))
            {
                case WholeRead::absent:
                    continue;

                case WholeRead::read:
                    return parse (bytes.toString(), file.getFullPathName());

                case WholeRead::unusable:
                {
                    // The user's file stands for the system's even when it can't be read.
                    MirrorList list;
                    list.warning = "couldn't read the mirror list " + file.getFullPathName()
                                   + " (a regular file of at most " + juce::String ((int) maxFileBytes)
                                   + " bytes): no mirrors used";
                    return list;
                }
            }
        }

        return {};
    }

    MirrorList MirrorList::parse (const juce::String& text, const juce::String& where)
    {
        MirrorList list;
        int skipped = 0, unused = 0;
        juce::String firstSkipped;

        // Counts every bad entry but keeps the text of the first alone, so the warning stays one
        // line however bad the list is.
        const auto skip = [&] (const juce::String& what)
        {
            if (skipped++ == 0)
                firstSkipped = what;
        };

        for (auto line : juce::StringArray::fromLines (text))
        {
            // Measured before the comment is cut off, so a short address followed by a 5000-byte
            // comment is skipped as well.
            if (line.getNumBytesAsUTF8() > (size_t) maxLineBytes)
            {
                skip ("a line longer than " + juce::String (maxLineBytes) + " bytes");
                continue;
            }

            line = line.upToFirstOccurrenceOf ("#", false, false);

            for (auto address : juce::StringArray::fromTokens (line, " \t\r\n", {}))
            {
                if (address.isEmpty())
                    continue;

                while (address.endsWithChar ('/') && ! address.endsWith (":///"))
                    address = address.dropLastCharacters (1);

                // Validity is tested before the limit, so a bad address counts as skipped even
                // when the list is full.
                if (! isMirrorAddress (address))
                    skip ("\"" + address.substring (0, 80) + "\" is no https, http or file:// address");
                else if (list.addresses.size() >= maxAddresses)
                    ++unused;
                else
                    list.addresses.addIfNotAlreadyThere (address);
            }
        }

        juce::StringArray notes;

        if (skipped > 0)
            notes.add (juce::String (skipped) + " skipped (the first: " + firstSkipped + ")");

        if (unused > 0)
            notes.add ("only the first " + juce::String (maxAddresses) + " addresses used");

        if (! notes.isEmpty())
            list.warning = "mirror list " + where + ": " + notes.joinIntoString ("; ");

        return list;
    }

    juce::StringArray MirrorList::addressesOf (const juce::String& path) const
    {
        juce::StringArray result;

        for (const auto& mirror : addresses)
            result.add (mirror + "/" + path);

        return result;
    }

    bool MirrorList::isMirrorAddress (const juce::String& address)
    {
        // addressesOf() appends to the address, so after a "?" or "#" the path would end up in the
        // query or fragment.
        if (address.containsAnyOf ("?#")
            || ! address.containsOnly (juce::String ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                     "-._~:/[]@!$&'()*+,;=%")))
            return false;

        if (address.startsWithIgnoreCase ("file://"))
            return localPathOf (address).isNotEmpty();

        return isWebAddress (address);
    }
} // namespace vorcenter
