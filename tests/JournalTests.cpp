/*
 * Tests how an install's journal is read back and what the recovery does with it at the next
 * start. The fixture builds a temporary home holding an upgrade cut off halfway: cutOffUpgrade()
 * lays out both versions, exchange() swaps them, and writeJournal() leaves the record in the
 * staging folder, in that order. The first two tests put text and files straight to the reader.
 * The others run the recovery on the whole home and check that it undoes the install, finishes it,
 * or changes nothing and says why. The mark token ties the journal to the new bundle.
 */
#include "TestArchives.h"
#include "TestSupport.h"

#include "catalogue/Catalogue.h"
#include "products/ArchiveInstaller.h"
#include "products/BundleMark.h"
#include "products/InstallRecovery.h"
#include "products/InstalledProbe.h"
#include "products/Journal.h"
#include "products/Receipt.h"
#include "products/Spot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{
    // An install's journal read back, and the recovery that follows it at the next start: what a
    // journal may say, and what it may touch.

    namespace
    {
        using Json = nlohmann::json;
        using State = Journal::Reading::State;
        using testing_support::Entry;
        using testing_support::Format;

        // The prefix is what lets the reader accept a folder as a staging; a journal that lists
        // "vst3/Oxbel.vst3" as one is refused below.
        const juce::String stagingName = juce::String (ArchiveInstaller::stagingPrefix) + "cut-off";

        // Each test gets a fixture of its own, and with it an empty home and a new token. Tests
        // that loop over cases share one home and have to clear it between rounds themselves.
        class JournalTest : public ::testing::Test
        {
        public:
            // Points the folders at temporary ones, so that neither the user's own plug-ins nor
            // the system's libraries take part.
            JournalTest()
            {
                folders.home = home.get();
                folders.dataHome = home.get().getChildFile (".local/share");
                folders.systemLibraries = { system.get().getChildFile ("usr/lib") };
            }

            juce::File vst3() const { return home.get().getChildFile (".vst3"); }
            juce::File staging() const { return vst3().getChildFile (stagingName); }

            // What a journal is held against: the folder that replaced bundles go to, and the
            // staging it was found in, written as "format/name". A journal that lists some other
            // staging is refused even if that name is well formed.
            Journal::Expected expected() const { return { folders.replaced(), "vst3/" + stagingName }; }

            // What an install of Oxbel 2.0 over 1.0 writes before its first rename.
            Journal journal() const
            {
                Journal j;
                j.id = "oxb";
                j.version = "2.0";
                // The same token that cutOffUpgrade() marks the 2.0 bundle with. With any other
                // token the recovery can't tell which bundle is the new one.
                j.token = token;
                j.stagings = { "vst3/" + stagingName };
                // The inode is made up and matches no bundle on purpose. "placed" keeps its
                // default, with which the recovery undoes the upgrade.
                j.moves.push_back ({ "vst3", "Oxbel.vst3", BundleMark::Kind::attribute, 12345, false, false });
                return j;
            }

            // The size goes along with the pointer, so a zero byte inside the text doesn't end it
            // early.
            Journal::Reading parse (const std::string& text) const
            {
                return Journal::parse (text.data(), text.size(), expected());
            }

            // A bundle folder of one version, with one file that says which.
            static void writeBundle (const juce::File& bundle, const juce::String& version)
            {
                // ASSERT macros need a function that returns nothing. A failure here ends this
                // helper, not the test that called it.
                ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory());
                ASSERT_TRUE (bundle.getChildFile ("Contents/version.txt").replaceWithText (version));
            }

            // Gives an empty string if the bundle or its file is missing, so a lost bundle shows
            // up as a wrong version.
            static juce::String versionIn (const juce::File& bundle)
            {
                return bundle.getChildFile ("Contents/version.txt").loadFileAsString();
            }

            // Oxbel 1.0 installed with its receipt, and an upgrade to 2.0 cut off while its bundle
            // moved: 2.0 unpacked into the staging and marked, the journal not yet written.
            void cutOffUpgrade()
            {
                // Also creates .vst3 itself, which the mkdir below relies on because it makes one
                // level only.
                writeBundle (vst3().getChildFile ("Oxbel.vst3"), "1.0");
                const Receipt receipt { "oxb", "1.0", { vst3().getChildFile ("Oxbel.vst3").getFullPathName() } };
                ASSERT_TRUE (receipt.write (folders.receipts()));
                // Private to the user, and it fails if a staging is still there, so .vst3 has to
                // be cleared before this helper runs again.
                ASSERT_EQ (::mkdir (staging().getFullPathName().toRawUTF8(), 0700), 0);
                writeBundle (staging().getChildFile ("new/Oxbel.vst3"), "2.0");
                // The mark is written relative to an open folder, not by full path, so "new" has
                // to be opened first.
                const Descriptor newFolder (
                    ::open (staging().getChildFile ("new").getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
                // Only the 2.0 bundle gets the mark. It belongs to the bundle and travels with it
                // through the exchange, so it tells the two apart wherever they end up.
                ASSERT_TRUE (BundleMark::write (Spot::below (newFolder.get(), "Oxbel.vst3", false), token).has_value());
            }

            // The two bundles trade places, as the install's exchange does.
            void exchange() const
            {
                // RENAME_EXCHANGE swaps both names in one step and needs both to exist, so
                // cutOffUpgrade() has to come first. Afterwards 2.0 is in .vst3 and 1.0 in the
                // staging's "new" folder. A second call would swap them back.
                ASSERT_EQ (::renameat2 (AT_FDCWD, vst3().getChildFile ("Oxbel.vst3").getFullPathName().toRawUTF8(),
                                        AT_FDCWD,
                                        staging().getChildFile ("new/Oxbel.vst3").getFullPathName().toRawUTF8(),
                                        RENAME_EXCHANGE),
                           0);
            }

            // Takes any text, so tests can plant broken journals too. The mode is set explicitly
            // because the reader refuses a file that others may write to, whatever the umask left.
            void writeJournal (const std::string& text) const
            {
                ASSERT_TRUE (staging().getChildFile ("journal").replaceWithText (text));
                ::chmod (staging().getChildFile ("journal").getFullPathName().toRawUTF8(), 0600);
            }

            testing_support::TempHome home;
            testing_support::TempFolder system;
            // Handed to the reader, the receipts and the recovery alike, so all of them work on
            // the same temporary home.
            PluginFolders folders;
            const juce::String token = BundleMark::newToken();
        };

        //==============================================================================
        // Each row changes one thing in a journal that reads; every changed one is refused whole.
        TEST_F (JournalTest, TheReaderTakesOnlyWhatAnInstallOfOursWrites)
        {
            // The baseline that each row below starts from.
            const auto written = Json::parse (journal().text());
            // If the unchanged journal didn't read, the refusals below would prove nothing.
            ASSERT_EQ (parse (journal().text()).state, State::usable);
            EXPECT_EQ (parse (journal().text()).journal->moves.at (0).inside, "Oxbel.vst3");

            // A folder directly below the replaced folder, the one place a foreign bundle may go.
            // The rows then try the replaced folder itself, one level too deep, and a path that
            // climbs back out.
            const auto replacedHere =
                folders.replaced().getChildFile ("2026-12-18 10.00.00 abcd1234").getFullPathName();

            struct Case
            {
                const char* name;
                // Edits a copy of the good journal in place.
                std::function<void (Json&)> change;
                // Whether the journal is still usable after the change.
                bool reads;
            };

            const Case cases[] = {
                { "as written", [] (Json&) {}, true },
                { "a foreign bundle going to this install's replaced folder",
                  [&] (Json& j)
                  {
                      // Both keys are set together because "foreign" without a "replaced" folder
                      // is refused, as a later row shows.
                      j["replaced"] = replacedHere.toStdString();
                      j["moves"][0]["foreign"] = true;
                  },
                  true },
                { "inside climbing out", [] (Json& j) { j["moves"][0]["inside"] = "../x.vst3"; }, false },
                { "inside climbing out to a file", [] (Json& j) { j["moves"][0]["inside"] = "../notes.txt"; }, false },
                { "inside absolute", [] (Json& j) { j["moves"][0]["inside"] = "/home/x.vst3"; }, false },
                { "inside with an empty segment", [] (Json& j) { j["moves"][0]["inside"] = "a//x.vst3"; }, false },
                { "inside empty", [] (Json& j) { j["moves"][0]["inside"] = ""; }, false },
                { "inside of another format", [] (Json& j) { j["moves"][0]["inside"] = "Oxbel.clap"; }, false },
                { "an unknown format", [] (Json& j) { j["moves"][0]["format"] = "vst2"; }, false },
                { "a format without a staging", [] (Json& j) { j["moves"][0]["format"] = "clap"; }, false },
                { "an unknown mark", [] (Json& j) { j["moves"][0]["mark"] = "device"; }, false },
                { "a foreign bundle with nowhere to go", [] (Json& j) { j["moves"][0]["foreign"] = true; }, false },
                { "replaced elsewhere", [] (Json& j) { j["replaced"] = "/tmp/elsewhere"; }, false },
                { "replaced being the replaced folder itself",
                  [&] (Json& j) { j["replaced"] = folders.replaced().getFullPathName().toStdString(); }, false },
                { "replaced two levels down",
                  [&] (Json& j) { j["replaced"] = (replacedHere + "/deeper").toStdString(); }, false },
                { "replaced climbing out", [&] (Json& j) { j["replaced"] = (replacedHere + "/../../x").toStdString(); },
                  false },
                { "replaced relative", [] (Json& j) { j["replaced"] = "replaced/x"; }, false },
                { "version with a command", [] (Json& j) { j["version"] = "2.0; rm -rf ~"; }, false },
                { "version with a path", [] (Json& j) { j["version"] = "../2.0"; }, false },
                { "version empty", [] (Json& j) { j["version"] = ""; }, false },
                { "version too long", [] (Json& j) { j["version"] = std::string (65, '1'); }, false },
                { "version not text", [] (Json& j) { j["version"] = 2.0; }, false },
                { "id with a control character", [] (Json& j) { j["id"] = "ox\x1b[2Jb"; }, false },
                { "token too short", [] (Json& j) { j["token"] = "abc"; }, false },
                { "a staging outside the format folder", [] (Json& j) { j["stagings"][0] = "vst3/../x"; }, false },
                { "a staging of another name", [] (Json& j) { j["stagings"][0] = "vst3/Oxbel.vst3"; }, false },
                { "found in another staging than its own",
                  [] (Json& j)
                  { j["stagings"][0] = "vst3/" + std::string (ArchiveInstaller::stagingPrefix) + "other"; },
                  false },
                { "no moves", [] (Json& j) { j["moves"] = Json::array(); }, false },
                { "more moves than a product has bundles",
                  [] (Json& j)
                  {
                      // The journal already has one move, so adding maxBundles copies makes one
                      // more than the constant.
                      for (int i = 0; i < maxBundles; ++i)
                          j["moves"].push_back (j["moves"][0]);
                  },
                  false },
                { "a key of its own", [] (Json& j) { j["extra"] = 1; }, false },
                { "a key missing", [] (Json& j) { j.erase ("placed"); }, false },
                { "placed as text", [] (Json& j) { j["placed"] = "true"; }, false },
                { "a negative inode", [] (Json& j) { j["moves"][0]["inode"] = -1; }, false },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.name);
                // A fresh copy for each row, so that changes don't add up and a refusal has a
                // single cause.
                auto changed = written;
                c.change (changed);
                const auto reading = parse (changed.dump());
                EXPECT_EQ (reading.state, c.reads ? State::usable : State::unusable);
                // State and content have to agree: a usable reading carries a journal, a refused
                // one carries none, so a caller can't act on half of it.
                EXPECT_EQ (reading.journal.has_value(), c.reads);

                if (! c.reads)
                {
                    // A refusal has to give its reason, since the recovery puts it into the
                    // message for the user.
                    EXPECT_TRUE (reading.problem.isNotEmpty());
                }
            }

            // Text that a lenient reader would take.
            const auto text = written.dump();
            // Cutting the last character removes the closing brace, so a row can continue the
            // object with a trailing comma or with a second "id". Other rows add a comment in
            // front or a second value behind, or go one byte over the size limit with nothing but
            // spaces.
            const std::string lenient[] = {
                text.substr (0, text.size() - 1) + ",}",
                "// a comment\n" + text,
                text + " {}",
                text.substr (0, text.size() - 1) + ",\"id\":\"other\"}",
                std::string (Journal::maxBytes + 1, ' '),
                "",
                std::string ("{\"id\":\"o\0xb\"}", 12),
            };

            // Shows only the first 80 characters, as the oversized text would flood the output.
            for (const auto& t : lenient)
                EXPECT_EQ (parse (t).state, State::unusable) << t.substr (0, 80);
        }

        // A journal is opened without waiting on a pipe or following a link, and only a small
        // regular file of the user's own is read.
        TEST_F (JournalTest, OnlyASmallRegularFileIsReadAndAPipeNeverWaits)
        {
            ASSERT_TRUE (staging().createDirectory());
            // The journal is read through its open staging folder, and this one descriptor serves
            // all the rounds below.
            const Descriptor folder (::open (staging().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY));
            const auto file = staging().getChildFile ("journal");

            // No journal at all is a state of its own, distinct from one that can't be used.
            EXPECT_EQ (Journal::read (folder.get(), expected()).state, State::absent);

            // Opening a pipe for reading normally blocks until someone opens it for writing, and
            // here nobody does.
            ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
            // Read on another thread so that a blocked open shows up as a timeout after ten
            // seconds instead of hanging in the call itself.
            auto reading = std::async (std::launch::async, [&] { return Journal::read (folder.get(), expected()); });
            ASSERT_EQ (reading.wait_for (std::chrono::seconds (10)), std::future_status::ready);
            EXPECT_EQ (reading.get().state, State::unusable);
            file.deleteFile();

            testing_support::TempFolder elsewhere;
            const auto target = elsewhere.get().getChildFile ("journal");
            // The link leads to a journal that would read well, so the refusal is due to the link
            // and not to the content.
            ASSERT_TRUE (target.replaceWithText (journal().text()));
            ASSERT_TRUE (target.createSymbolicLink (file, true));
            EXPECT_EQ (Journal::read (folder.get(), expected()).state, State::unusable);
            file.deleteFile();

            ASSERT_TRUE (file.createDirectory());
            EXPECT_EQ (Journal::read (folder.get(), expected()).state, State::unusable);
            file.deleteRecursively();

            // The installer's own writer has to produce a file that the reader takes, mode
            // included.
            ASSERT_TRUE (journal().write (folder.get()));
            EXPECT_EQ (Journal::read (folder.get(), expected()).state, State::usable);

            ::chmod (file.getFullPathName().toRawUTF8(), 0622);
            // Mode 0622 lets group and others write. The content is still the good journal, so the
            // mode alone makes it unusable.
            EXPECT_EQ (Journal::read (folder.get(), expected()).state, State::unusable);

            ::chmod (file.getFullPathName().toRawUTF8(), 0600);
            // maxBytes spaces and two more characters put the file two bytes over the limit. The
            // mode is back at 0600 by now, so it isn't what fails.
            ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString (" ", (int) Journal::maxBytes) + "{}"));
            EXPECT_EQ (Journal::read (folder.get(), expected()).state, State::unusable);
        }

        //==============================================================================
        // A journal that isn't to be believed leaves its staging, and everything else, as it is,
        // and the recovery says so once.
        TEST_F (JournalTest, AHostileJournalTouchesNothingAndIsSaidOnce)
        {
            // The file that "../notes.txt" reaches from .vst3, and so what a believed journal
            // would move or overwrite.
            const auto notes = home.get().getChildFile ("notes.txt");
            // Never created here, so it must not exist afterwards either.
            const auto profile = home.get().getChildFile (".bash_profile");
            ASSERT_TRUE (notes.replaceWithText ("mine"));
            struct stat notesInfo = {};
            ASSERT_EQ (::stat (notes.getFullPathName().toRawUTF8(), &notesInfo), 0);

            struct Case
            {
                const char* name;
                // Puts the bad journal into the staging. It gets the fixture as an argument
                // because the staging is laid out anew for each case.
                std::function<void (JournalTest&)> plant;
                // The exact end of the message the user sees, so rewording one in the product
                // means changing it here.
                juce::String why;
            };

            // Turns a change to the good journal into a plant function. The change is captured by
            // value because the returned function outlives this call.
            const auto plantJson = [] (std::function<void (Json&)> change)
            {
                return [change] (JournalTest& t)
                {
                    auto j = Json::parse (t.journal().text());
                    change (j);
                    t.writeJournal (j.dump());
                };
            };

            const Case cases[] = {
                { "a pipe named journal",
                  [] (JournalTest& t) {
                      ASSERT_EQ (::mkfifo (t.staging().getChildFile ("journal").getFullPathName().toRawUTF8(), 0600),
                                 0);
                  },
                  "its journal is not a file" },
                { "a folder named journal",
                  [] (JournalTest& t) { ASSERT_TRUE (t.staging().getChildFile ("journal").createDirectory()); },
                  "its journal is not a file" },
                { "inside climbing out", plantJson ([] (Json& j) { j["moves"][0]["inside"] = "../notes.txt"; }),
                  "its journal names what no install of ours would" },
                { "replaced elsewhere",
                  plantJson (
                      [&] (Json& j)
                      {
                          // Names the home folder as the place for a foreign bundle; if believed,
                          // the recovery would move a bundle into it.
                          j["replaced"] = home.get().getFullPathName().toStdString();
                          j["moves"][0]["foreign"] = true;
                      }),
                  "its journal names what no install of ours would" },
                { "a version that is no version", plantJson ([] (Json& j) { j["version"] = "2.0\nrm -rf ~"; }),
                  "its journal names what no install of ours would" },
                { "oversized",
                  [] (JournalTest& t)
                  { t.writeJournal (std::string (Journal::maxBytes + 10, ' ') + t.journal().text()); },
                  "its journal is too large" },
                { "not strict JSON", [] (JournalTest& t) { t.writeJournal ("// planted\n" + t.journal().text()); },
                  "its journal is not JSON as we write it" },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.name);
                // The bundles have really been swapped in each round, so a recovery that believed
                // the journal would have something to move.
                cutOffUpgrade();
                exchange();
                c.plant (*this);
                // Taken after the planting, so any difference later is the recovery's doing.
                const auto before = testing_support::snapshotOf (home.get());

                const auto said = InstallRecovery (folders).clearLeftovers();

                EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
                // Stops here if the count is wrong, because the next check reads the first
                // message.
                ASSERT_EQ (said.size(), 1) << said.joinIntoString ("\n");
                EXPECT_EQ (said[0], "left alone: " + staging().getFullPathName() + " - " + c.why);
                EXPECT_EQ (notes.loadFileAsString(), "mine");
                EXPECT_FALSE (profile.exists());

                // Said again at each start, and never acted on.
                EXPECT_EQ (InstallRecovery (folders).clearLeftovers(), said);
                // Removes this round's staging; cutOffUpgrade() can't create it again while it
                // exists.
                home.get().getChildFile (".vst3").deleteRecursively();
                ASSERT_TRUE (home.get().getChildFile (".vst3").createDirectory());
            }

            // A journal that reads well, in a folder others may write to, isn't read at all.
            cutOffUpgrade();
            exchange();
            // This journal is good, so the open mode of .vst3 is the only reason left to refuse
            // it.
            writeJournal (journal().text());
            ::chmod (vst3().getFullPathName().toRawUTF8(), 0777);
            // Taken after the mode change, so that the snapshot doesn't count the test's own
            // change as a difference.
            const auto before = testing_support::snapshotOf (home.get());
            const auto said = InstallRecovery (folders).clearLeftovers();
            EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
            ::chmod (vst3().getFullPathName().toRawUTF8(), 0755);
            // The reason given is the folder's mode and not the journal's content, which shows
            // that the folder is checked first.
            EXPECT_EQ (said, juce::StringArray ("left alone: " + staging().getFullPathName() + " - "
                                                + vst3().getFullPathName() + " is writable by others"));
        }

        // Whether a bundle is the new one is told by the install's mark alone: not by the inode the
        // journal names, nor by a device number that a boot may change.
        TEST_F (JournalTest, TheNewBundleIsKnownByItsMarkNotByItsInode)
        {
            // Lends its inode to some of the journals below. It must survive them unchanged.
            const auto notes = home.get().getChildFile ("notes.txt");
            ASSERT_TRUE (notes.replaceWithText ("mine"));
            struct stat info = {};
            ASSERT_EQ (::stat (notes.getFullPathName().toRawUTF8(), &info), 0);

            struct Case
            {
                const char* name;
                // Decides the direction: false brings the earlier version back, true keeps the new
                // one and finishes the install.
                bool placed;
                // A function and not a number, because the bundles and their inodes only come into
                // being in each round.
                std::function<juce::uint64 (JournalTest&)> inode;
                juce::String expected; // the version in place afterwards
            };

            // Gives 0 if the file can't be looked up, as the struct starts out zeroed.
            const auto inodeOf = [] (const juce::File& file)
            {
                struct stat s = {};
                ::stat (file.getFullPathName().toRawUTF8(), &s);
                return (juce::uint64) s.st_ino;
            };

            // The second row looks in the staging because the exchange has put 1.0 there by the
            // time the inode is read.
            const Case cases[] = {
                { "undone, naming another file's inode", false,
                  [&] (JournalTest&) { return (juce::uint64) info.st_ino; }, "1.0" },
                { "undone, naming the earlier bundle's inode", false,
                  [&] (JournalTest& t) { return inodeOf (t.staging().getChildFile ("new/Oxbel.vst3")); }, "1.0" },
                { "finished, naming another file's inode", true,
                  [&] (JournalTest&) { return (juce::uint64) info.st_ino; }, "2.0" },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.name);
                cutOffUpgrade();
                exchange();
                auto j = journal();
                j.placed = c.placed;
                // Has to come after exchange(): before it, the same path would be the 2.0 bundle.
                j.moves[0].inode = c.inode (*this);
                writeJournal (j.text());

                // Asked before the recovery runs, since a successful one removes the staging and
                // the answer turns to false.
                EXPECT_TRUE (InstallRecovery (folders).hasUnfinishedInstall ("oxb"));
                // An empty list means nothing was left alone, so there is nothing to tell the
                // user.
                EXPECT_EQ (InstallRecovery (folders).clearLeftovers(), juce::StringArray());

                EXPECT_EQ (versionIn (vst3().getChildFile ("Oxbel.vst3")), c.expected);
                // The receipt has to follow the bundle. cutOffUpgrade() wrote it as 1.0, so in the
                // finished case the recovery must have brought it to 2.0.
                EXPECT_EQ (Receipt::read (folders.receipts(), "oxb")->version, c.expected);
                EXPECT_FALSE (staging().exists());
                EXPECT_FALSE (InstallRecovery (folders).hasUnfinishedInstall ("oxb"));
                EXPECT_EQ (notes.loadFileAsString(), "mine");
                // Bundles and receipts both go, so that the next round starts only from what
                // cutOffUpgrade() lays out.
                home.get().getChildFile (".vst3").deleteRecursively();
                folders.receipts().deleteRecursively();
            }

            // A journal whose mark no bundle carries can't be brought to an end: the earlier bundle
            // waits in its staging, and the staging stays.
            cutOffUpgrade();
            exchange();
            auto j = journal();
            // Neither bundle carries this token: 2.0 has the fixture's and 1.0 has no mark at all.
            j.token = BundleMark::newToken();
            writeJournal (j.text());
            const auto before = testing_support::snapshotOf (home.get());
            const auto said = InstallRecovery (folders).clearLeftovers();
            EXPECT_EQ (testing_support::snapshotOf (home.get()), before);
            EXPECT_EQ (said, juce::StringArray ("left alone: " + staging().getFullPathName()
                                                + " - the install cut off there couldn't be finished or undone"));
            // The staging holds the only copy of 1.0 at this point, so clearing it away would lose
            // the user's earlier version.
            EXPECT_EQ (versionIn (staging().getChildFile ("new/Oxbel.vst3")), "1.0");
        }

        // While a journal says an install was cut off, the probe names no version: the bundles may
        // be of two.
        TEST_F (JournalTest, AnInterruptedInstallShowsNoInstalledVersion)
        {
            // The probe isn't handed the fixture's folders, so the environment has to lead it to
            // the same data folder.
            testing_support::ScopedEnv data ("XDG_DATA_HOME", folders.dataHome.getFullPathName());
            Product product;
            product.id = "oxb";
            product.name = "Oxbel";
            // The version the catalogue offers, not the one installed. It differs from 1.0 so that
            // a probe answering with it would be noticed.
            product.version = "2.0";
            product.linuxRelease.emplace().bundles = { "vst3/Oxbel.vst3" };

            cutOffUpgrade();
            // A staging without a journal doesn't count as an interrupted install: the bundle in
            // place is still the one the receipt names.
            EXPECT_EQ (InstalledProbe::lookOnThisSystem (product).version, "1.0");

            exchange();
            writeJournal (journal().text());
            // Neither the receipt's 1.0 nor the catalogue's 2.0 may be shown, although a bundle
            // and a receipt are both there.
            EXPECT_EQ (InstalledProbe::lookOnThisSystem (product).version, "");

            // The journal doesn't say "placed", so the recovery undoes the upgrade, and with the
            // journal gone the probe names 1.0 again.
            EXPECT_EQ (InstallRecovery (folders).clearLeftovers(), juce::StringArray());
            EXPECT_EQ (InstalledProbe::lookOnThisSystem (product).version, "1.0");
        }
    } // namespace
} // namespace vorcenter
