/*
 * Runs one command from the terminal on JUCE's message loop and turns its outcome into an exit
 * status. main parses the arguments and answers help, version and misuse itself; otherwise
 * initialise takes the lock on Linux and starts either the mirror maker or the catalogue fetch. A
 * usable catalogue goes into products, and productChanged holds the command back until the
 * installed copies are known, then follows the jobs it started. watching holds the ids still in
 * progress and failures counts what went wrong; an install, update or removal ends through finish
 * once watching is empty. shutdown then tears the workers down.
 */
#include "commandline/CommandLineApp.h"

#include "catalogue/PrintableText.h"
#include "commandline/ProductListing.h"
#include "desktop/Opener.h"

#include <iostream>

namespace vorcenter
{

    namespace
    {
        constexpr int progressIntervalMs = 250;

        // What the framework's start-up hands to the application it makes.
        struct Launch
        {
            juce::String site, trust;
            CommandLineOptions options;
        };

        // createInstance is a plain function pointer and can carry no arguments, so main leaves
        // them here for makeApp to read.
        Launch launch;

        juce::JUCEApplicationBase* makeApp()
        {
            // JUCE's main owns the returned object and deletes it after shutdown.
            return new CommandLineApp (launch.site, launch.trust, launch.options);
        }
    } // namespace

    const juce::String CommandLineApp::windowRuns = "the Vorlane Center window is open - close it, then try again";
    const juce::String CommandLineApp::commandRuns =
        "another vorlane-center command is running - try again when it has ended";

    int CommandLineApp::main (const juce::String& siteAddress, const juce::String& trust, int argc, const char* argv[])
    {
        // argv[0] is the program's own name, so reading starts at 1 and a bare call gives an empty
        // list.
        juce::StringArray arguments;
        for (int i = 1; i < argc; ++i)
            arguments.add (juce::String::fromUTF8 (argv[i]));

        auto options = CommandLineOptions::parse (arguments);

        if (options.problem.isNotEmpty())
        {
            // The problem quotes the argument, which may hold anything.
            std::cerr << printableText ("vorlane-center: " + options.problem + "; see vorlane-center --help") << "\n";
            return CommandLineOptions::misused;
        }

        if (options.command == CommandLineOptions::Command::help)
        {
            std::cout << CommandLineOptions::usage;
            return CommandLineOptions::done;
        }

        if (options.command == CommandLineOptions::Command::version)
        {
            std::cout << "vorlane-center " << JUCE_APPLICATION_VERSION_STRING << "\n";
            return CommandLineOptions::done;
        }

        // Must be filled before JUCEApplicationBase::main runs, since that is what calls makeApp.
        // options is moved from here and must not be read afterwards.
        launch = { siteAddress, trust, std::move (options) };
        juce::JUCEApplicationBase::createInstance = &makeApp;
        return juce::JUCEApplicationBase::main (argc, argv);
    }

    CommandLineApp::CommandLineApp (juce::String siteAddress, juce::String trustToUse, CommandLineOptions optionsToUse)
        : site (std::move (siteAddress)), trust (std::move (trustToUse)), options (std::move (optionsToUse))
    {
        // Until the command has run to its end, the program has failed: an interrupt ends it so.
        setApplicationReturnValue (CommandLineOptions::productFailed);
    }

    CommandLineApp::~CommandLineApp() = default;

    const juce::String CommandLineApp::getApplicationName()
    {
        return JUCE_APPLICATION_NAME_STRING;
    }

    const juce::String CommandLineApp::getApplicationVersion()
    {
        return JUCE_APPLICATION_VERSION_STRING;
    }

    void CommandLineApp::initialise (const juce::String&)
    {
#if JUCE_LINUX
        // The window's lock: the two never work in the same folders at once.
        lock = std::make_unique<SingleInstanceLock> (getApplicationName(), SingleInstanceLock::Holder::command);

        if (! lock->isHeld())
        {
            // The reason is worked out while the lock object still exists, because otherCopy and
            // whyNotTaken are both asked of it; only then is it dropped.
            const auto window = lock->otherCopy() == SingleInstanceLock::Holder::window;
            const auto why = lock->anotherCopyRuns() ? (window ? windowRuns : commandRuns) : lock->whyNotTaken();
            lock = nullptr;
            std::cerr << printableText ("vorlane-center: " + why) << "\n";
            finish (CommandLineOptions::busy);
            return;
        }
#endif

        // A mirror run creates neither products nor fetch, so code it shares with the other
        // commands, such as timerCallback, has to test mirrorMaker before it touches products.
        if (options.command == CommandLineOptions::Command::mirror)
        {
            makeMirror();
            return;
        }

        // Nothing is opened without a desktop: a verified package is left for the system's installer,
        // and an uninstaller runs in this terminal.
        AppliedProducts::Settings settings;
        settings.opening = Delivery::Opening::leaveForCaller;
        settings.removeHere = true;
        settings.yes = options.yes;
        settings.mirrorSite = site;
        products = std::make_unique<AppliedProducts> (std::move (settings));
        products->addListener (this);

        // The list command only reads entries and starts no job, so it skips prepare and this
        // progress step.
        if (options.command != CommandLineOptions::Command::list)
        {
            products->prepare();
            report.step ("reading the catalogue from " + site);
        }

        // products has to exist by now, because applyFetched uses it without a null check. The
        // callback captures a bare this, so shutdown drops fetch before products.
        fetch = std::make_unique<CatalogueFetch> (site, trust, Settings::defaultFile(),
                                                  [this] (CatalogueFetch::Result result)
                                                  { applyFetched (std::move (result)); });
        fetch->start();
    }

    void CommandLineApp::shutdown()
    {
        stopTimer();

        // finish sets this flag, so finding it unset means the loop was ended some other way, for
        // example by systemRequestedQuit.
        if (! finished)
        {
            report.endTransfer();
            std::cerr << "vorlane-center: stopped - a download resumes where it stopped\n";
            setApplicationReturnValue (CommandLineOptions::productFailed);
        }

        // The fetch, the probe and the delivery join their threads; a partial download stays for a resume.
        mirrorMaker = nullptr;
        fetch = nullptr;
        products = nullptr;
#if JUCE_LINUX
        lock = nullptr;
#endif
    }

    void CommandLineApp::applyFetched (CatalogueFetch::Result result)
    {
        // Both failing branches finish and return before products is touched, so the command does
        // not run. They share one exit status and differ only in the message.
        switch (result.outcome)
        {
            case CatalogueFetch::Outcome::usable:
                break;

            case CatalogueFetch::Outcome::unverified:
                report.endTransfer();
                std::cerr << printableText ("vorlane-center: couldn't verify the catalogue from " + site) << "\n";
                finish (CommandLineOptions::catalogueUnusable);
                return;

            case CatalogueFetch::Outcome::offline:
            case CatalogueFetch::Outcome::unusable:
                report.endTransfer();
                std::cerr << printableText ("vorlane-center: offline - couldn't read the catalogue from " + site)
                          << "\n";
                finish (CommandLineOptions::catalogueUnusable);
                return;
        }

        // Neither this nor the mirror warning below stops the run or changes the exit status.
        if (result.settingsTrouble)
            std::cerr << "vorlane-center: couldn't use the settings file\n";

        if (result.mirrorWarning.isNotEmpty())
            std::cerr << printableText ("vorlane-center: " + result.mirrorWarning) << "\n";

        // The command line's cap wins over the settings file's.
        products->setRateLimit (options.limitRate > 0 ? options.limitRate : result.limitRate);

        // What is installed is looked at off this thread, as the window looks at it.
        products->apply (result.catalogue.products);

        // Without entries there is no product whose change could start the command through
        // productChanged, so it starts here.
        if (products->getEntries().empty())
            runCommand();
    }

    void CommandLineApp::productChanged (const AppliedProducts::Entry& entry)
    {
        // Every product's answer is in: the command runs on what they say.
        if (! commandRan)
        {
            // With three products of which two have been looked up, this call just returns, and
            // the command waits for a later change.
            if (products->knowsEveryInstalledCopy())
                runCommand();
            return;
        }

        // Ids enter watching only through take and the update branch, so changes to other
        // products, or changes that arrive before the id is added, print nothing.
        if (watching.count (entry.product.id) == 0)
            return;

        using Stage = AppliedProducts::Job::Stage;
        const auto& job = entry.job;

        // Announced once it is past the queue, however short its download was.
        if (job.stage != Stage::waiting && downloading.insert (entry.product.id).second)
        {
            // For id oxbel, name Oxbel and version 1.4, a demo reads "oxbel: downloading the demo
            // of Oxbel 1.4"; an ordinary download leaves out the middle phrase.
            const auto& product = entry.product;
            report.step (product.id + ": downloading "
                         + (job.kind == Download::Kind::demo          ? "the demo of "
                            : job.kind == Download::Kind::uninstaller ? "the uninstaller of "
                                                                      : "")
                         + product.name + " " + product.version);
        }

        if (! job.isActive())
        {
            // The order matters: finishWhenDone needs the id gone from watching to see that
            // nothing is left, and reportEnd must have counted a failure before the exit status is
            // chosen.
            watching.erase (entry.product.id);
            reportEnd (entry);
            finishWhenDone();
        }
    }

    void CommandLineApp::runCommand()
    {
        using Command = CommandLineOptions::Command;
        // Set before any job starts, so that a productChanged arriving meanwhile is taken as news
        // of a job and does not run the command a second time.
        commandRan = true;

        switch (options.command)
        {
            case Command::list:
            {
                const auto listing = ProductListing::of (products->getEntries());
                std::cout << (options.json ? listing.json() : listing.text());
                finish (CommandLineOptions::done);
                return;
            }

            case Command::install:
            case Command::demo:
                // One id that fails does not stop the rest: take counts the failure and the loop
                // goes on to the next.
                for (const auto& id : options.ids)
                    take (id, options.command == Command::demo ? products->demo (id) : products->install (id));
                break;

            case Command::update:
                // A demo is no installed product: --install replaces it with the product.
                if (products->updateAll() == 0)
                    say ("every installed product is up to date");

                // The result of updateAll is used only as a count, so the ids to wait for are
                // gathered from the entries whose jobs are active now.
                for (const auto& entry : products->getEntries())
                    if (entry.job.isActive())
                        watching.insert (entry.product.id);
                break;

            case Command::remove:
                take (options.ids[0], products->remove (options.ids[0]));
                break;

            case Command::window:
            case Command::help:
            case Command::version:
            case Command::mirror:
                break;
        }

        startTimer (progressIntervalMs);
        // When nothing is being watched, no later change would end the program, so it is checked
        // at once. Two ids, one refused and one with nothing to do, leave watching empty and
        // failures at 1, which ends in productFailed.
        finishWhenDone();
    }

    void CommandLineApp::take (const juce::String& id, const AppliedProducts::Answer& answer)
    {
        using Kind = AppliedProducts::Answer::Kind;

        switch (answer.kind)
        {
            case Kind::failed:
                fail (id, answer.text);
                return;

            case Kind::nothingToDo:
                // Counts as success: failures stays as it is, and an answer without text prints
                // nothing.
                if (answer.text.isNotEmpty())
                    say (id + ": " + answer.text);
                return;

            case Kind::started:
                break;
        }

        // A removal here has ended by now; a download goes on.
        if (const auto* entry = products->find (id))
        {
            // A job that has already ended may bring no further change, so it is reported here;
            // put into watching instead, it could keep the command waiting forever.
            if (entry->job.isActive())
                watching.insert (id);
            else
                reportEnd (*entry);
        }
    }

    void CommandLineApp::reportEnd (const AppliedProducts::Entry& entry)
    {
        const auto& job = entry.job;
        const auto& product = entry.product;

        // An ended job without a message counts as a failure too, with Delivery::failed as its
        // text. For an archive the fetched and full sizes are added only when the full size is
        // known, that is above 0.
        if (job.stage == AppliedProducts::Job::Stage::failed || job.message.isEmpty())
            fail (product.id, job.message.isNotEmpty() ? job.message : Delivery::failed);
        else if (job.way == HandOver::Way::archive && job.fullBytes > 0)
            say (product.id + " " + product.version + ": " + job.message + " (fetched "
                 + ProgressReport::bytesText (job.fetchedBytes) + " of " + ProgressReport::bytesText (job.fullBytes)
                 + ")");
        else if (job.way == HandOver::Way::archive)
            say (product.id + " " + product.version + ": " + job.message);
        else
            say (product.id + ": " + job.message);
    }

    void CommandLineApp::finishWhenDone()
    {
        // Called after each job's end and once from runCommand. The test of finished keeps a
        // second call from setting the status again, and a single failure among several products
        // is enough for productFailed.
        if (commandRan && watching.empty() && ! finished)
            finish (failures > 0 ? CommandLineOptions::productFailed : CommandLineOptions::done);
    }

    void CommandLineApp::timerCallback()
    {
        // This has to come first and return, since products is null during a mirror run.
        if (mirrorMaker != nullptr)
        {
            report.transfers ({ { "mirror", mirrorMaker->getBytesReceived(), mirrorMaker->getTotalLength() } });
            return;
        }

        std::vector<ProgressReport::Line> lines;

        // Jobs still queued, or past their download, add no line; when no job is left downloading,
        // the transfer report is ended instead.
        for (const auto& entry : products->getEntries())
            if (watching.count (entry.product.id) > 0 && entry.job.stage == AppliedProducts::Job::Stage::downloading)
                lines.push_back ({ entry.product.id, entry.job.received, entry.job.total, entry.job.bytesPerSecond });

        if (lines.empty())
            report.endTransfer();
        else
            report.transfers (lines);
    }

    void CommandLineApp::fail (const juce::String& id, const juce::String& text)
    {
        // Records the failure without ending the program, so other jobs run on; finishWhenDone
        // later turns the count into the exit status.
        ++failures;
        report.endTransfer();
        // Ids, names and file names come from the catalogue: nothing of theirs speaks to the terminal.
        std::cerr << printableText (id + ": " + text) << "\n";
    }

    void CommandLineApp::say (const juce::String& text)
    {
        // The flush makes each result visible at once, even when output goes to a pipe and other
        // downloads are still running.
        report.endTransfer();
        std::cout << printableText (text) << "\n" << std::flush;
    }

    void CommandLineApp::finish (int status)
    {
        // quit only asks the message loop to stop and then returns, so callers must return
        // themselves. finished tells shutdown to keep this status and leave out its "stopped"
        // message.
        stopTimer();
        finished = true;
        setApplicationReturnValue (status);
        quit();
    }

    //==============================================================================
    void CommandLineApp::makeMirror()
    {
        report.step ("reading the catalogue from " + site);
        // getChildFile resolves a relative folder against the working directory and takes an
        // absolute one as it is: "mirror" run from /srv gives /srv/mirror, while /data/m stays
        // /data/m.
        mirrorMaker =
            std::make_unique<MirrorMaker> (site, trust, Settings::defaultFile(),
                                           juce::File::getCurrentWorkingDirectory().getChildFile (options.mirrorFolder),
                                           options.prune, [this] (const MirrorMaker::Summary& s) { mirrored (s); });
        mirrorMaker->start();
        startTimer (progressIntervalMs);
    }

    void CommandLineApp::mirrored (const MirrorMaker::Summary& summary)
    {
        // Stopped first, so that no further tick draws progress after the transfer report has
        // ended.
        stopTimer();
        report.endTransfer();

        if (summary.mirrorWarning.isNotEmpty())
            std::cerr << printableText ("vorlane-center: " + summary.mirrorWarning) << "\n";

        // Without a usable catalogue there are no counts to report, so these branches end the run
        // before the summary line; the other two outcomes share it.
        switch (summary.outcome)
        {
            case MirrorMaker::Outcome::catalogueUnverified:
                std::cerr << "vorlane-center: couldn't verify the catalogue from " << site << "\n";
                finish (CommandLineOptions::catalogueUnusable);
                return;

            case MirrorMaker::Outcome::catalogueOffline:
                std::cerr << "vorlane-center: offline - couldn't read the catalogue from " << site << "\n";
                finish (CommandLineOptions::catalogueUnusable);
                return;

            case MirrorMaker::Outcome::done:
            case MirrorMaker::Outcome::someFailed:
                break;
        }

        // These lines do not touch failures; in a mirror run the exit status comes from
        // summary.outcome alone.
        for (const auto& problem : summary.problems)
            std::cerr << printableText (problem) << "\n";

        // Built from the same expression as in makeMirror, so the path printed is the one that was
        // handed to the mirror maker.
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (options.mirrorFolder);
        // With 3 files of 1200 bytes in total fetched, 5 kept and 2 removed, the line ends "3
        // fetched (1200 bytes), 5 already there, 2 removed"; the last part appears only with
        // pruning on.
        say ("mirrored into " + folder.getFullPathName() + ": " + juce::String (summary.fetched) + " fetched ("
             + juce::String (summary.bytesFetched) + " bytes), " + juce::String (summary.kept) + " already there"
             + (options.prune ? ", " + juce::String (summary.removed) + " removed" : juce::String()));
        // someFailed still prints the summary above, but exits with productFailed so that a script
        // can tell the mirror is incomplete.
        finish (summary.outcome == MirrorMaker::Outcome::done ? CommandLineOptions::done
                                                              : CommandLineOptions::productFailed);
    }
} // namespace vorcenter
