// The mirror list, where a file lies in the site's layout, and a mirror's file:// addresses.
#include "TestSupport.h"

#include "net/MirrorList.h"
#include "net/SiteLayout.h"
#include "net/Transfer.h"
#include "net/WebAddress.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{
    using testing_support::TempFolder;
    using testing_support::waitUntil;

    namespace
    {
        // Leaves environmentSet alone, so the two files decide the list. A path with no file
        // behind it may be passed for either place.
        MirrorList fromFiles (const juce::File& user, const juce::File& system)
        {
            MirrorList::Places places;
            places.userFile = user;
            places.systemFile = system;
            return MirrorList::read (places);
        }

        // Runs one transfer to its end with hashing on and a limit of 1 << 20, that is 1,048,576
        // bytes. The wait is an EXPECT, so after a timeout the caller still gets a transfer, one
        // that has not finished.
        std::unique_ptr<Transfer> fetched (const juce::String& address, bool allowFiles)
        {
            Transfer::Options options;
            options.allowFiles = allowFiles;
            options.hash = true;
            options.maxBytes = 1 << 20;
            auto transfer = std::make_unique<Transfer> (address, std::move (options));
            EXPECT_TRUE (waitUntil ([&] { return transfer->isFinished(); })) << address;
            return transfer;
        }

        juce::String fileAddress (const juce::File& file)
        {
            return "file://" + file.getFullPathName();
        }
    } // namespace

    TEST (MirrorList, TheVariableComesFirstThenTheUsersFileThenTheSystems)
    {
        TempFolder folder;
        const auto user = folder.get().getChildFile ("user"), system = folder.get().getChildFile ("system");
        system.replaceWithText ("https://system.example/m\n");

        // The user's file has not been written yet, so the list falls through to the system's.
        EXPECT_EQ (fromFiles (user, system).getAddresses(), juce::StringArray ("https://system.example/m"));

        // Covers what the parser has to drop: a comment line, an empty line, spaces around an
        // address, a slash at its end and a comment after it.
        user.replaceWithText ("# the lab's server, then the stick\n\n"
                              "  http://10.1.1.1/vorlane/   \n"
                              "file:///media/stick/mirror # carried in\n");
        // The system's file still exists, yet its address must not appear: the first place found
        // replaces the later ones and is not merged with them.
        const auto list = fromFiles (user, system);
        EXPECT_EQ (list.getAddresses(), juce::StringArray ("http://10.1.1.1/vorlane", "file:///media/stick/mirror"));
        EXPECT_EQ (list.getWarning(), "");
        EXPECT_EQ (list.addressesOf ("dl/a.tar.gz"),
                   juce::StringArray ("http://10.1.1.1/vorlane/dl/a.tar.gz", "file:///media/stick/mirror/dl/a.tar.gz"));

        // The user's file still names two mirrors here, but the variable wins. It is split at
        // spaces, and the double space must not yield an empty address.
        MirrorList::Places places;
        places.userFile = user;
        places.environmentSet = true;
        places.environment = "https://a.example  https://b.example/x";
        EXPECT_EQ (MirrorList::read (places).getAddresses(),
                   juce::StringArray ("https://a.example", "https://b.example/x"));

        // Set but empty: no mirrors, whatever the files say.
        places.environment = "";
        // environmentSet is still true, which is what tells an empty variable from an absent one.
        EXPECT_TRUE (MirrorList::read (places).isEmpty());
        EXPECT_TRUE (fromFiles (folder.get().getChildFile ("none"), folder.get().getChildFile ("neither")).isEmpty());
    }

    TEST (MirrorList, BadLinesAreSkippedWithOneWarningAndTheListIsBounded)
    {
        // Five lines to refuse: two foreign schemes, an address with a query, a file address on
        // another host, and a line one byte over the limit. The one good address stands second, so
        // it must head the result.
        juce::String text = "ftp://old.example/m\nhttps://good.example\njavascript:alert(1)\n"
                            "https://q.example/m?x=1\nfile://otherhost/m\n"
                            + juce::String::repeatedString ("x", MirrorList::maxLineBytes + 1) + "\n";

        for (int i = 0; i < 20; ++i)
            text << "https://m" << i << ".example\n";

        const auto list = MirrorList::parse (text, "mirrors");
        EXPECT_EQ (list.getAddresses().size(), MirrorList::maxAddresses);
        EXPECT_EQ (list.getAddresses()[0], "https://good.example");
        // The count covers the five bad lines only. The five addresses beyond the limit have their
        // own clause; counted together, the number would be 10.
        EXPECT_EQ (list.getWarning(), "mirror list mirrors: 5 skipped (the first: \"ftp://old.example/m\" is no https, "
                                      "http or file:// address); only the first 16 addresses used");
        // The warning quotes text from the list, so it must stay a single line.
        EXPECT_FALSE (list.getWarning().containsAnyOf ("\n\r"));
    }

    TEST (MirrorList, AFileThatIsALinkOrTooLargeIsNotRead)
    {
        TempFolder folder;
        const auto real = folder.get().getChildFile ("real"), link = folder.get().getChildFile ("link"),
                   system = folder.get().getChildFile ("system");
        real.replaceWithText ("https://planted.example\n");
        system.replaceWithText ("https://system.example\n");
        ASSERT_EQ (::symlink (real.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

        // The link leads to a well-formed list, so only the refusal to follow it can leave this
        // empty. The system's file is not used in its place either.
        const auto linked = fromFiles (link, system);
        EXPECT_TRUE (linked.isEmpty());
        EXPECT_TRUE (linked.getWarning().startsWith ("couldn't read the mirror list " + link.getFullPathName()));

        // Ten bytes 10,000 times make 100,000 bytes. Each line is a comment, so the list would be
        // empty even if the file were read; the warning is what shows the refusal.
        real.replaceWithText (juce::String::repeatedString ("# padding\n", 10000));
        EXPECT_TRUE (fromFiles (real, system).isEmpty());
        EXPECT_TRUE (fromFiles (real, system).getWarning().isNotEmpty());
    }

    TEST (SiteLayout, PathsUnderTheSiteAndOnOtherHosts)
    {
        const struct
        {
            const char* address;
            const char* site;
            const char* path;
        } cases[] = {
            { "https://vorlane.com/dl/Oxbel-2.3.1.tar.gz", "https://vorlane.com", "dl/Oxbel-2.3.1.tar.gz" },
            { "https://VORLANE.com:443/dl/a%20b.zip", "https://vorlane.com", "dl/a%20b.zip" },
            { "https://example.com/vorlane/dl/a.zip", "https://example.com/vorlane", "dl/a.zip" },
            { "https://example.com/other/a.zip", "https://example.com/vorlane",
              "center/hosts/example.com/other/a.zip" },
            { "https://cdn.example/x/a.zip", "https://vorlane.com", "center/hosts/cdn.example/x/a.zip" },
            { "http://127.0.0.1:8080/a.zip", "http://127.0.0.1:8080", "a.zip" },
            { "http://127.0.0.1:8081/a.zip", "http://127.0.0.1:8080", "center/hosts/127.0.0.1_8081/a.zip" },
            { "https://vorlane.com/dl/a.zip?token=1", "https://vorlane.com", "" },
            { "https://vorlane.com/dl/a.zip#x", "https://vorlane.com", "" },
            { "https://user@vorlane.com/dl/a.zip", "https://vorlane.com", "" },
            { "https://vorlane.com/dl/%2e%2e/a.zip", "https://vorlane.com", "" },
            { "https://vorlane.com/dl/a%2fb.zip", "https://vorlane.com", "" },
            { "https://vorlane.com/dl//a.zip", "https://vorlane.com", "" },
            { "https://vorlane.com/", "https://vorlane.com", "" },
            { "file:///etc/passwd", "https://vorlane.com", "" },
        };

        for (const auto& c : cases)
            EXPECT_EQ (SiteLayout::pathOf (c.address, c.site), c.path) << c.address;

        // Here the escape is decoded, since this yields the name on disk. A path with a .. step
        // gives the null File instead.
        EXPECT_EQ (SiteLayout::fileIn (juce::File ("/srv/m"), "dl/a%20b.zip"), juce::File ("/srv/m/dl/a b.zip"));
        EXPECT_EQ (SiteLayout::fileIn (juce::File ("/srv/m"), "dl/../x"), juce::File());
        EXPECT_EQ (localPathOf ("file:///srv/m/a%20b"), "/srv/m/a b");
        EXPECT_EQ (localPathOf ("file://localhost/srv/m"), "/srv/m");
        EXPECT_EQ (localPathOf ("file://host/srv/m"), "");
        // A decoded %00 would end the path early in a C string, so the whole address is refused.
        EXPECT_EQ (localPathOf ("file:///srv/%00/m"), "");
    }

    TEST (MirrorFiles, AFileAddressIsReadOnlyForAMirrorAndOnlyAsARegularFile)
    {
        TempFolder folder;
        const auto file = folder.get().getChildFile ("center/manifest.json");
        // Also makes the folder center, which has to exist before the text is written.
        file.create();
        file.replaceWithText ("{\"products\": []}");

        // Not a mirror: refused before anything is opened.
        EXPECT_EQ (fetched (fileAddress (file), false)->getOutcome(), Transfer::Outcome::couldNotStart);

        const auto read = fetched (fileAddress (file), true);
        // Stops the test here on failure, as the checks below mean something only for an answered
        // transfer.
        ASSERT_EQ (read->getOutcome(), Transfer::Outcome::answered) << read->getErrorText();
        EXPECT_EQ (read->getHttpStatus(), 200);
        EXPECT_EQ (read->getBody().toString(), "{\"products\": []}");
        EXPECT_EQ (read->getSha256(), juce::SHA256 (file).toHexString());

        // A missing file counts as an answer with status 404, as from a web server, and not as a
        // transfer that could not start. Its folder center/root is missing too.
        const auto missing = fetched (fileAddress (folder.get().getChildFile ("center/root/2.json")), true);
        EXPECT_EQ (missing->getOutcome(), Transfer::Outcome::answered);
        EXPECT_EQ (missing->getHttpStatus(), 404);

        // A link at the name, a folder and a pipe are no file of the mirror's; a pipe never holds it up.
        const auto link = folder.get().getChildFile ("link");
        ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
        // Nobody writes to this pipe, so a plain blocking open for reading would hang and the wait
        // in fetched would fail.
        const auto pipe = folder.get().getChildFile ("pipe");
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

        for (const auto& other : { link, folder.get(), pipe })
            EXPECT_EQ (fetched (fileAddress (other), true)->getOutcome(), Transfer::Outcome::couldNotStart)
                << other.getFullPathName();

        // The file holds 16 bytes, so a limit of 4 must stop it. The transfer is built directly
        // because fetched has a fixed limit.
        Transfer::Options small;
        small.allowFiles = true;
        small.maxBytes = 4;
        Transfer tooLarge (fileAddress (file), small);
        ASSERT_TRUE (waitUntil ([&] { return tooLarge.isFinished(); }));
        EXPECT_EQ (tooLarge.getOutcome(), Transfer::Outcome::tooLarge);
    }

    TEST (MirrorFiles, NoRedirectLeadsToAFile)
    {
        TempFolder www, folder;
        testing_support::HttpTestServer server (www.get());
        const auto secret = folder.get().getChildFile ("secret");
        secret.replaceWithText ("not for the network");

        // File addresses are allowed here, so the refusal has to come from the redirect itself and
        // not from the option. Which failure is reported is left open; what counts is that the
        // file's text never reaches the body.
        const auto redirected = fetched (server.url ("/redirect?to=" + fileAddress (secret)), true);
        EXPECT_NE (redirected->getOutcome(), Transfer::Outcome::answered);
        EXPECT_FALSE (redirected->getBody().toString().contains ("not for the network"));
    }
} // namespace vorcenter
