// "update all" through the model that the window and --update share, against one update after
// another through the same model, from a server that allows each connection a fixed rate; then the
// real command's --update on the same products, so that its result can be set beside the model's.
// Each run has a home of its own in which every product is first installed at 1.0.
// Usage: UpdateAllBench BASEURL WWWDIR WORKDIR COUNT PROGRAM
//   WWWDIR (served under BASEURL) holds, for N in 1..COUNT, update-N-1.0.tar.gz and the update
//   update-N.tar.gz, each one bundle vst3/UpdateN.vst3. PROGRAM is the command-line copy whose site
//   is VORLANE_TEST_SITE; its catalogue is written to WWWDIR/center/manifest.json.

#include "BenchSupport.h"

#include "catalogue/Catalogue.h"
#include "net/Sha256.h"
#include "products/AppliedProducts.h"
#include "products/PluginFolders.h"
#include "products/Receipt.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
    constexpr double longestRunSeconds = 900.0;

    struct Fixture
    {
        juce::String base;
        juce::File www;
        int count = 0;

        juce::String idOf (int i) const { return "u" + juce::String (i); }

        juce::File updateFile (int i) const { return www.getChildFile ("update-" + juce::String (i) + ".tar.gz"); }

        // Every product at 1.0, or at its update.
        juce::String catalogue (bool updated) const
        {
            juce::StringArray products;

            for (int i = 1; i <= count; ++i)
            {
                const auto file =
                    updated ? updateFile (i) : www.getChildFile ("update-" + juce::String (i) + "-1.0.tar.gz");
                const auto name = "Update" + juce::String (i);
                products.add ("{\"id\":\"" + idOf (i) + "\",\"name\":\"" + name + "\",\"version\":\""
                              + (updated ? "2.0." + juce::String (i) : juce::String ("1.0"))
                              + "\",\"tagline\":\"t\",\"linux\":{\"pkgUrl\":\"" + base + "/" + file.getFileName()
                              + "\",\"pkgSha256\":\"" + vorcenter::Sha256::ofFile (file) + "\",\"pkgSize\":"
                              + juce::String (file.getSize()) + ",\"bundles\":[\"vst3/" + name + ".vst3\"]}}");
            }

            return "{\"products\":[" + products.joinIntoString (",") + "]}";
        }

        std::vector<vorcenter::Product> products (bool updated) const
        {
            return vorcenter::parseCatalogue (catalogue (updated)).products;
        }
    };

    // A home of its own for this process and the programs it starts.
    juce::File useHome (const juce::File& folder)
    {
        folder.deleteRecursively();
        const auto home = folder.getChildFile ("home");
        home.getChildFile ("run").createDirectory();
        ::chmod (home.getChildFile ("run").getFullPathName().toRawUTF8(), 0700);

        const std::pair<const char*, juce::String> variables[] = {
            { "HOME", home.getFullPathName() },
            { "XDG_CACHE_HOME", home.getChildFile (".cache").getFullPathName() },
            { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName() },
            { "XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName() },
            { "XDG_RUNTIME_DIR", home.getChildFile ("run").getFullPathName() },
        };

        for (const auto& [name, value] : variables)
            ::setenv (name, value.toRawUTF8(), 1);

        return home;
    }

    // Pumps the message loop until done says so; false after the longest run.
    bool pumpUntil (const std::function<bool()>& done)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + longestRunSeconds * 1000.0;

        while (! done())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                std::fprintf (stderr, "gave up after %.0f s\n", longestRunSeconds);
                return false;
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    // Whether every job ended as done; says which didn't.
    bool allDone (const vorcenter::AppliedProducts& model)
    {
        auto ok = true;

        for (const auto& entry : model.getEntries())
            if (entry.job.stage != vorcenter::AppliedProducts::Job::Stage::done)
            {
                std::fprintf (stderr, "%s: %s\n", entry.product.id.toRawUTF8(), entry.job.message.toRawUTF8());
                ok = false;
            }

        return ok;
    }

    bool applyAndLook (vorcenter::AppliedProducts& model, const std::vector<vorcenter::Product>& products)
    {
        model.apply (products);
        return pumpUntil ([&] { return model.knowsEveryInstalledCopy(); });
    }

    // The window's model in a home of its own, every product installed at 1.0 and its update applied:
    // the seconds its updates take, all at once or one after another; false when one didn't install.
    bool updateThroughModel (const Fixture& fixture, const juce::File& folder, bool atOnce, double& seconds)
    {
        useHome (folder);
        vorcenter::AppliedProducts::Settings settings;
        settings.workFolder = folder.getChildFile ("work");
        vorcenter::AppliedProducts model (settings);
        model.prepare();

        if (! applyAndLook (model, fixture.products (false)))
            return false;

        for (int i = 1; i <= fixture.count; ++i)
            model.install (fixture.idOf (i));

        if (! pumpUntil ([&] { return ! model.isBusy(); }) || ! allDone (model)
            || ! applyAndLook (model, fixture.products (true)))
            return false;

        if (model.updatesOffered() != fixture.count)
        {
            std::fprintf (stderr, "%d of %d products offer UPDATE\n", model.updatesOffered(), fixture.count);
            return false;
        }

        auto ok = true;
        seconds = bench::secondsFor (
            [&]
            {
                if (atOnce)
                {
                    model.updateAll();
                    ok = pumpUntil ([&] { return ! model.isBusy(); });
                    return;
                }

                for (int i = 1; i <= fixture.count && ok; ++i)
                {
                    model.update (fixture.idOf (i));
                    ok = pumpUntil ([&] { return ! model.isBusy(); });
                }
            });

        // The probe's answers to what was installed, before the model goes.
        return ok && allDone (model) && pumpUntil ([&] { return model.knowsEveryInstalledCopy(); });
    }

    // The real command: --install of every product at 1.0, then --update, timed from its start to
    // its exit (start-up and the catalogue's fetch included).
    bool updateThroughCommand (const Fixture& fixture,
                               const juce::String& program,
                               const juce::File& folder,
                               double& seconds,
                               juce::String& output)
    {
        useHome (folder);
        const auto manifest = fixture.www.getChildFile ("center/manifest.json");
        manifest.getParentDirectory().createDirectory();

        juce::StringArray install { program, "--install" };
        for (int i = 1; i <= fixture.count; ++i)
            install.add (fixture.idOf (i));

        manifest.replaceWithText (fixture.catalogue (false));
        if (const auto installed = bench::runTool (install); ! installed.ok)
        {
            std::fprintf (stderr, "--install failed:\n%s", installed.output.toRawUTF8());
            return false;
        }

        manifest.replaceWithText (fixture.catalogue (true));
        const auto updated = bench::runTool ({ program, "--update" });
        seconds = updated.seconds;
        output = updated.output;

        if (! updated.ok)
            std::fprintf (stderr, "--update failed:\n%s", updated.output.toRawUTF8());

        return updated.ok;
    }

    // What the receipts of a home say, its own path written as "~": one line per product.
    juce::String receiptsOf (const Fixture& fixture, const juce::File& folder)
    {
        const auto home = folder.getChildFile ("home");
        vorcenter::PluginFolders folders;
        folders.home = home;
        folders.dataHome = home.getChildFile (".local/share");
        juce::StringArray lines;

        for (int i = 1; i <= fixture.count; ++i)
        {
            const auto receipt = vorcenter::Receipt::read (folders.receipts(), fixture.idOf (i));

            if (! receipt)
            {
                lines.add (fixture.idOf (i) + ": no receipt");
                continue;
            }

            auto line = receipt->id + " " + receipt->version + (receipt->demo ? " demo" : "");

            for (const auto& bundle : receipt->bundles)
            {
                line << " " << bundle.replace (home.getFullPathName(), "~");

                if (! juce::File (bundle).isDirectory())
                    line << " (missing)";
            }

            lines.add (line);
        }

        return lines.joinIntoString ("\n");
    }
} // namespace

int main (int argc, char** argv)
{
    if (argc != 6 || juce::String (argv[4]).getIntValue() < 1)
    {
        std::fprintf (stderr, "usage: UpdateAllBench BASEURL WWWDIR WORKDIR COUNT PROGRAM\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto work = cwd.getChildFile (argv[3]);
    const juce::String program = cwd.getChildFile (argv[5]).getFullPathName();
    Fixture fixture { argv[1], cwd.getChildFile (argv[2]), juce::String (argv[4]).getIntValue() };
    juce::int64 bytes = 0;

    for (int i = 1; i <= fixture.count; ++i)
        bytes += fixture.updateFile (i).getSize();

    // The command's site is the bench's server, and it reads the catalogue unsigned.
    ::setenv ("VORLANE_TEST_SITE", fixture.base.toRawUTF8(), 1);
    ::setenv ("VORLANE_TEST_TRUST", "", 1);
    ::setenv ("DISPLAY", "", 1);

    const auto together = work.getChildFile ("update-all"), inTurn = work.getChildFile ("in-turn"),
               command = work.getChildFile ("command");
    double togetherSeconds = 0.0, inTurnSeconds = 0.0, commandSeconds = 0.0;
    juce::String commandOutput;

    if (! updateThroughModel (fixture, together, true, togetherSeconds)
        || ! updateThroughModel (fixture, inTurn, false, inTurnSeconds)
        || ! updateThroughCommand (fixture, program, command, commandSeconds, commandOutput))
        return 1;

    const auto receipts = receiptsOf (fixture, together);
    const auto sameReceipts = receipts == receiptsOf (fixture, inTurn) && receipts == receiptsOf (fixture, command);
    const auto installedLines = juce::StringArray::fromLines (commandOutput.trimEnd());
    auto eachSaid = installedLines.size() == fixture.count;

    for (int i = 1; i <= fixture.count; ++i)
        eachSaid = eachSaid
                   && installedLines.contains (fixture.idOf (i) + " 2.0." + juce::String (i)
                                               + ": installed - rescan plug-ins in your host");

    const auto ratio = togetherSeconds / inTurnSeconds;
    std::printf ("Update all: %d products, %.1f MiB in all, from a server that allows each connection a fixed rate\n",
                 fixture.count, (double) bytes / 1048576.0);
    std::printf ("  the window's model: one after another %.2f s; update all %.2f s; ratio %.3f (goal: at most "
                 "0.45: %s)\n",
                 inTurnSeconds, togetherSeconds, ratio, ratio <= 0.45 ? "met" : "NOT met");
    std::printf ("  vorlane-center --update: %.2f s from start to exit, catalogue fetch included; %s\n", commandSeconds,
                 eachSaid ? "one line per product, each installed" : "NOT one installed line per product");
    std::printf ("  receipts of the three homes: %s\n", sameReceipts ? "the same" : "DIFFER");
    std::printf ("    %s\n", receipts.replace ("\n", "\n    ").toRawUTF8());

    if (! sameReceipts)
        std::printf ("  in turn:\n%s\n  --update:\n%s\n", receiptsOf (fixture, inTurn).toRawUTF8(),
                     receiptsOf (fixture, command).toRawUTF8());

    work.deleteRecursively();
    return sameReceipts && eachSaid ? 0 : 1;
}
