#include "TestSupport.h"
#include "trust/Root.h"
#include "trust/Settings.h"

#include <gtest/gtest.h>

#include <thread>

namespace vorcenter
{

    using testing_support::TempFolder;

    namespace
    {
        juce::File settingsFileHolding (const TempFolder& folder, const char* text)
        {
            const auto file = folder.get().getChildFile ("settings.json");
            file.replaceWithText (text);
            return file;
        }

        // What a file's text gives: its serial, or the warning when it is not a settings file of ours.
        TEST (Settings, ReadsOnlyAWholeSerialAndWarnsOtherwise)
        {
            struct Case
            {
                const char* text;
                juce::int64 serial; // with the warning: the serial applied this run
                bool warns;
            };

            const Case cases[] = {
                { R"({"catalogueSerial":9})", 9, false },
                { "{\"catalogueSerial\": 9, \"window\": [1, 2]}\n", 9, false },
                { "{}", 0, false },
                { R"({"catalogueSerial":9223372036854775807})", 9223372036854775807LL, false },
                { R"({"catalogueSerial":9223372036854775808})", 3, true },
                { R"({"catalogueSerial":99999999999999999999})", 3, true },
                { R"({"catalogueSerial":-9})", 3, true },
                { R"({"catalogueSerial":9.0})", 3, true },
                { R"({"catalogueSerial":"9"})", 3, true },
                { R"({"catalogueSerial":9,})", 3, true },
                { R"({"catalogueSerial":9}{"catalogueSerial":1})", 3, true },
                { "[9]", 3, true },
                { "", 3, true },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.text);
                TempFolder folder;
                const auto file = settingsFileHolding (folder, c.text);
                Settings settings (file);
                settings.rememberSerial (3);
                EXPECT_EQ (settings.highestSerial(), juce::jmax ((juce::int64) 3, c.serial));
                EXPECT_EQ (settings.takeWarning(), c.warns);
                EXPECT_FALSE (settings.takeWarning());

                // A file that can't be read is left as it was.
                if (c.warns)
                {
                    EXPECT_EQ (file.loadFileAsString(), c.text);
                }
            }
        }

        // The cap on downloads is only read: a value that can't be used sets none, and warns, while
        // the serial in the same file still counts.
        TEST (Settings, ReadsTheCapOnDownloadsStrictly)
        {
            struct Case
            {
                const char* text;
                juce::int64 rate; // -1: can't be used
            };

            const Case cases[] = {
                { "{}", 0 },
                { R"({"catalogueSerial":9,"limitRate":"4M"})", 4 * 1024 * 1024 },
                { R"({"limitRate":"500k"})", 500 * 1024 },
                { R"({"limitRate":2048})", 2048 },
                { R"({"limitRate":9223372036854775807})", 9223372036854775807LL },
                { R"({"limitRate":"0"})", -1 },
                { R"({"limitRate":0})", -1 },
                { R"({"limitRate":-4096})", -1 },
                { R"({"limitRate":100})", -1 },
                { R"({"limitRate":4096.0})", -1 },
                { R"({"limitRate":9223372036854775808})", -1 },
                { R"({"limitRate":"4 M"})", -1 },
                { R"({"limitRate":"fast"})", -1 },
                { R"({"limitRate":null})", -1 },
                { R"({"limitRate":true})", -1 },
                { R"({"limitRate":["4M"]})", -1 },
                { R"({"limitRate":"4M",})", -1 },
            };

            for (const auto& c : cases)
            {
                SCOPED_TRACE (c.text);
                TempFolder folder;
                const auto file = settingsFileHolding (folder, c.text);
                Settings settings (file);
                const auto rate = settings.limitRate();
                EXPECT_EQ (rate.value_or (-1), c.rate);
                EXPECT_EQ (settings.takeWarning(), c.rate < 0);
                EXPECT_EQ (file.loadFileAsString(), c.text);
            }

            // Recording a serial keeps the cap as the user wrote it.
            TempFolder folder;
            const auto file = settingsFileHolding (folder, R"({"catalogueSerial":9,"limitRate":"fast"})");
            Settings settings (file);
            EXPECT_FALSE (settings.limitRate().has_value());
            settings.rememberSerial (12);
            EXPECT_EQ (Settings (file).highestSerial(), 12);
            EXPECT_TRUE (file.loadFileAsString().contains (R"("limitRate":"fast")"));
            EXPECT_EQ (Settings (folder.get().getChildFile ("absent.json")).limitRate().value_or (-1), 0);
        }

        TEST (Settings, NeverHoldsLessThanBefore)
        {
            TempFolder folder;
            const auto file = folder.get().getChildFile ("Vorlane Center/settings.json");
            file.getParentDirectory().createDirectory();
            file.replaceWithText (R"({"catalogueSerial":9,"other":"kept"})");

            Settings settings (file);
            settings.rememberSerial (5);
            EXPECT_EQ (file.loadFileAsString(), R"({"catalogueSerial":9,"other":"kept"})");
            EXPECT_EQ (settings.highestSerial(), 9);

            settings.rememberSerial (12);
            EXPECT_EQ (Settings (file).highestSerial(), 12);
            EXPECT_TRUE (file.loadFileAsString().contains (R"("other":"kept")"));
            EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
            EXPECT_EQ (testing_support::fileMode (file), 0600);

            // The file lost or replaced meanwhile: the run still remembers.
            file.replaceWithText (R"({"catalogueSerial":2})");
            EXPECT_EQ (settings.highestSerial(), 12);
            file.deleteFile();
            EXPECT_EQ (settings.highestSerial(), 12);
            EXPECT_FALSE (settings.takeWarning());
        }

        // A serial belongs to the catalogue keys that signed it; a file from before keys could rotate
        // holds the built-in set's, and keeps that form while the set stays.
        TEST (Settings, AnotherSetOfCatalogueKeysStartsTheCountAgain)
        {
            TempFolder folder;
            const auto file = folder.get().getChildFile ("settings.json");
            file.replaceWithText (R"({"catalogueSerial":900})");
            const juce::StringArray built { "built" }, rotated { "rotated" };

            Settings settings (file, built);
            EXPECT_EQ (settings.highestSerial (built), 900);
            EXPECT_EQ (settings.highestSerial (rotated), 0);

            settings.rememberSerial (950, built);
            EXPECT_EQ (file.loadFileAsString(), "{\"catalogueSerial\":950}\n");

            settings.rememberSerial (3, rotated);
            EXPECT_EQ (settings.highestSerial (rotated), 3);
            EXPECT_EQ (settings.highestSerial (built), 0);
            EXPECT_EQ (Settings (file, built).highestSerial (rotated), 3);

            settings.rememberSerial (2, rotated);
            EXPECT_EQ (Settings (file, built).highestSerial (rotated), 3);

            // The file gone: the run keeps the set it applied last.
            file.deleteFile();
            EXPECT_EQ (settings.highestSerial (rotated), 3);
            EXPECT_EQ (settings.highestSerial (built), 0);
            EXPECT_FALSE (settings.takeWarning());

            // A set that is not a text, or ids that are not a list of texts, make the file unusable,
            // and it is left alone.
            for (const auto* text : { R"({"catalogueSerial":5,"catalogueKeys":7})",
                                      R"({"catalogueSerial":5,"catalogueKeys":"x","catalogueKeyIds":"built"})",
                                      R"({"catalogueSerial":5,"catalogueKeys":"x","catalogueKeyIds":[7]})" })
            {
                SCOPED_TRACE (text);
                file.replaceWithText (text);
                Settings reader (file, built);
                EXPECT_EQ (reader.highestSerial (rotated), 0);
                reader.rememberSerial (4, rotated);
                EXPECT_EQ (reader.highestSerial (rotated), 4);
                EXPECT_TRUE (reader.takeWarning());
                EXPECT_EQ (file.loadFileAsString(), text);
            }
        }

        // A set that keeps one key of the last set applied keeps its serial: an older catalogue
        // signed by the kept key can't come back after a root that only adds a key. A set that keeps
        // none starts again, however it got there.
        TEST (Settings, ASetThatKeepsAKeyKeepsTheSerial)
        {
            TempFolder folder;
            const auto file = folder.get().getChildFile ("settings.json");
            const juce::StringArray built { "b" }, added { "c", "b" }, moved { "c", "d" }, fresh { "e" };

            Settings settings (file, built);
            settings.rememberSerial (10, built);
            EXPECT_EQ (settings.highestSerial (added), 10);
            EXPECT_EQ (Settings (file, built).highestSerial (added), 10);
            EXPECT_EQ (Settings (file, built).highestSerial (fresh), 0);

            // Applied under the larger set, the serial is stored with its keys, and holds in memory too.
            settings.rememberSerial (10, added);
            EXPECT_EQ (Settings (file, built).highestSerial (added), 10);
            EXPECT_EQ (Settings (file, built).highestSerial (moved), 10);
            EXPECT_EQ (Settings (file, built).highestSerial (built), 10);
            EXPECT_EQ (Settings (file, built).highestSerial (fresh), 0);

            // A lower serial never lowers it, under a set that shares a key.
            settings.rememberSerial (4, moved);
            EXPECT_EQ (settings.highestSerial (moved), 10);
            EXPECT_EQ (Settings (file, built).highestSerial (moved), 10);

            // The file gone, the run still holds it for the keys it shares.
            file.deleteFile();
            EXPECT_EQ (settings.highestSerial (moved), 10);
            EXPECT_EQ (settings.highestSerial (fresh), 0);

            settings.rememberSerial (2, fresh);
            EXPECT_EQ (settings.highestSerial (fresh), 2);
            EXPECT_EQ (settings.highestSerial (moved), 0);
            EXPECT_EQ (Settings (file, built).highestSerial (fresh), 2);

            // A file from before the ids were kept names its set alone: that very set keeps its serial.
            file.replaceWithText ("{\"catalogueSerial\":7,\"catalogueKeys\":\"" + Root::keySetName (added) + "\"}");
            EXPECT_EQ (Settings (file, built).highestSerial ({ "b", "c" }), 7);
            EXPECT_EQ (Settings (file, built).highestSerial (built), 0);
            EXPECT_FALSE (Settings (file, built).takeWarning());
        }

        // Two copies writing at once each leave a whole file, never a mixed one.
        TEST (Settings, WritersAtTheSameTimeLeaveAWholeFile)
        {
            TempFolder folder;
            const auto file = folder.get().getChildFile ("settings.json");
            std::vector<std::thread> writers;

            for (int w = 0; w < 4; ++w)
                writers.emplace_back (
                    [&file, w]
                    {
                        for (int i = 1; i <= 50; ++i)
                            Settings (file).rememberSerial (i * 10 + w);
                    });

            for (auto& writer : writers)
                writer.join();

            Settings settings (file);
            EXPECT_GT (settings.highestSerial(), 0);
            EXPECT_FALSE (settings.takeWarning());
            EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        }
    } // namespace
} // namespace vorcenter
