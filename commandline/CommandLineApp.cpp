#include "commandline/CommandLineApp.h"

#include "catalogue/PrintableText.h"
#include "catalogue/ProductForSystem.h"
#include "commandline/ProductListing.h"
#include "desktop/Opener.h"
#include "products/ProductState.h"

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

        Launch launch;

        juce::JUCEApplicationBase* makeApp()
        {
            return new CommandLineApp (launch.site, launch.trust, launch.options);
        }
    } // namespace

    const juce::String CommandLineApp::windowRuns = "the Vorlane Center window is open - close it, then try again";
    const juce::String CommandLineApp::commandRuns =
        "another vorlane-center command is running - try again when it has ended";

    int CommandLineApp::main (const juce::String& siteAddress, const juce::String& trust, int argc, const char* argv[])
    {
        juce::StringArray arguments;
        for (int i = 1; i < argc; ++i)
            arguments.add (juce::String::fromUTF8 (argv[i]));

        auto options = CommandLineOptions::parse (arguments);

        if (options.problem.isNotEmpty())
        {
            std::cerr << "vorlane-center: " << options.problem << "; see vorlane-center --help\n";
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

        if (lock->anotherCopyRuns())
        {
            const auto window = lock->otherCopy() == SingleInstanceLock::Holder::window;
            lock = nullptr;
            std::cerr << "vorlane-center: " << (window ? windowRuns : commandRuns) << "\n";
            finish (CommandLineOptions::busy);
            return;
        }
#endif

        if (options.command != CommandLineOptions::Command::list)
        {
            delivery = std::make_unique<Delivery>();
            delivery->openNothing();
            report.step ("reading the catalogue from " + site);
        }

        fetch = std::make_unique<CatalogueFetch> (site, trust, Settings::defaultFile(),
                                                  [this] (CatalogueFetch::Result result)
                                                  { applyFetched (std::move (result)); });
        fetch->start();
    }

    void CommandLineApp::shutdown()
    {
        stopTimer();

        if (! finished)
        {
            report.endTransfer();
            std::cerr << "vorlane-center: stopped - a download resumes where it stopped\n";
            setApplicationReturnValue (CommandLineOptions::productFailed);
        }

        // The fetch, the probe and the delivery join their threads; a partial download stays for a resume.
        fetch = nullptr;
        probe = nullptr;
        delivery = nullptr;
#if JUCE_LINUX
        lock = nullptr;
#endif
    }

    void CommandLineApp::applyFetched (CatalogueFetch::Result result)
    {
        switch (result.outcome)
        {
            case CatalogueFetch::Outcome::usable:
                break;

            case CatalogueFetch::Outcome::unverified:
                report.endTransfer();
                std::cerr << "vorlane-center: couldn't verify the catalogue from " << site << "\n";
                finish (CommandLineOptions::catalogueUnusable);
                return;

            case CatalogueFetch::Outcome::offline:
            case CatalogueFetch::Outcome::unusable:
                report.endTransfer();
                std::cerr << "vorlane-center: offline - couldn't read the catalogue from " << site << "\n";
                finish (CommandLineOptions::catalogueUnusable);
                return;
        }

        if (result.settingsTrouble)
            std::cerr << "vorlane-center: couldn't use the settings file\n";

        // The command line's cap wins over the settings file's.
        if (delivery != nullptr)
            delivery->setRateLimit (options.limitRate > 0 ? options.limitRate : result.limitRate);

        // On Linux a product's "linux" downloads take the place of the others, as in the window.
        for (auto& product : result.catalogue.products)
            products.push_back (forThisSystem (std::move (product)));

        // What is installed is looked at off this thread, as the window looks at it.
        probe = std::make_unique<InstalledProbe> ([this] (const juce::String& id, const InstalledCopy& copy)
                                                  { takeInstalled (id, copy); });
        probe->ask (products);

        if (products.empty())
            runCommand();
    }

    void CommandLineApp::takeInstalled (const juce::String& productId, const InstalledCopy& copy)
    {
        installed[productId] = copy;

        // Every product's answer is in: the command runs on what they say.
        if (++answers == products.size())
            runCommand();
    }

    const Product* CommandLineApp::find (const juce::String& id)
    {
        for (const auto& product : products)
            if (product.id == id)
                return &product;

        fail (id, "not in the catalogue");
        return nullptr;
    }

    void CommandLineApp::runCommand()
    {
        using Command = CommandLineOptions::Command;

        switch (options.command)
        {
            case Command::list:
            {
                const auto listing = ProductListing::of (products, installed);
                std::cout << (options.json ? listing.json() : listing.text());
                finish (CommandLineOptions::done);
                return;
            }

            case Command::install:
            case Command::demo:
                for (const auto& id : options.ids)
                    if (const auto* product = find (id))
                        steps.push_back ({ *product, options.command == Command::demo ? Delivery::Kind::demo
                                                                                      : Delivery::Kind::package });
                break;

            case Command::update:
                // A demo is no installed product: --install replaces it with the product.
                for (const auto& product : products)
                    if (const auto& copy = installed[product.id];
                        copy.version.isNotEmpty() && ! copy.demo && ProductState (product, copy).isDue())
                        steps.push_back ({ product, Delivery::Kind::package });

                if (steps.empty())
                    say ("every installed product is up to date");
                break;

            case Command::remove:
                if (const auto* product = find (options.ids[0]))
                    remove (*product);
                break;

            case Command::window:
            case Command::help:
            case Command::version:
                break;
        }

        next();
    }

    void CommandLineApp::next()
    {
        if (steps.empty())
        {
            finish (failures > 0 ? CommandLineOptions::productFailed : CommandLineOptions::done);
            return;
        }

        current = std::move (steps.front());
        steps.pop_front();
        const auto& product = current.product;
        const auto demo = current.kind == Delivery::Kind::demo;
        const auto package = current.kind == Delivery::Kind::package;
        const auto& copy = installed[product.id];
        const ProductState state (product, copy);

        if (package && ! state.isDue())
        {
            say (product.id + ": up to date (" + copy.version + ")");
            next();
            return;
        }

        if (demo && state.isInstalled())
        {
            fail (product.id, "installed already (" + state.statusLine() + ") - its demo is for trying it first");
            next();
            return;
        }

        if (product.downloads[current.kind].url.isEmpty())
        {
            fail (product.id, demo      ? "the catalogue has no demo of it"
                              : package ? "the catalogue has no package of it for this system"
                                        : "it has no uninstaller");
            next();
            return;
        }

        const auto request = delivery->start (Delivery::Order::of (product, current.kind),
                                              [this] (const Delivery::Outcome& outcome) { ended (outcome); });

        if (request.ticket == 0)
        {
            fail (product.id, request.message);
            next();
            return;
        }

        ticket = request.ticket;
        report.step (product.id + ": downloading "
                     + (demo      ? "the demo of "
                        : package ? ""
                                  : "the uninstaller of ")
                     + product.name + " " + product.version);
        startTimer (progressIntervalMs);
    }

    void CommandLineApp::timerCallback()
    {
        if (ticket == 0)
            return;

        const auto now = delivery->progressOf (ticket);
        report.transfer (current.product.id, now.received, now.total);
    }

    void CommandLineApp::ended (const Delivery::Outcome& outcome)
    {
        stopTimer();
        ticket = 0;
        report.endTransfer();
        const auto& product = current.product;

        if (! outcome.delivered)
        {
            fail (product.id, outcome.message);
        }
        else if (current.kind == Delivery::Kind::uninstaller)
        {
            removeWith (product, outcome.file);
        }
        else if (Delivery::Order::of (product, current.kind).bundles.isEmpty())
        {
            // A package for the system's installer, which only the user (or root) may run.
            say (product.id + ": verified - install it with the system's installer: " + outcome.file.getFullPathName());
        }
        else
        {
            say (product.id + " " + product.version + ": " + outcome.message);
        }

        next();
    }

    void CommandLineApp::remove (const Product& product)
    {
        // A product's own script comes from the catalogue and is checked like a package.
        if (product.downloads.uninstaller.url.isNotEmpty())
        {
            steps.push_back ({ product, Delivery::Kind::uninstaller });
            return;
        }

        // A Linux build is removed by the script the probe made for what it found.
        if (product.linuxRelease)
        {
            const auto& script = installed[product.id].removalScript;

            if (script.isEmpty())
            {
                fail (product.id, "nothing of it is installed in your folders");
                return;
            }

            removeWith (product, delivery->writeUninstallerScript (product.id, script));
            return;
        }

        if (product.name == Delivery::builtInUninstallerProduct)
        {
            removeWith (product, delivery->writeBuiltInUninstaller (product.id));
            return;
        }

        fail (product.id, "it has no uninstaller");
    }

    void CommandLineApp::removeWith (const Product& product, const juce::File& script)
    {
        if (script == juce::File())
        {
            fail (product.id, Delivery::cantWrite (delivery->getFolder()));
            return;
        }

        // The script asks on this terminal, unless --yes answered for the user.
        juce::StringArray command { "/bin/bash", script.getFullPathName() };
        if (product.linuxRelease && product.downloads.uninstaller.url.isEmpty())
            command.add (options.yes ? "--yes" : "--here");

        const auto status = runHere (command);

        if (status == 0)
            say (product.id + ": removed");
        else
            fail (product.id, status < 0
                                  ? "the uninstaller couldn't run: " + script.getFullPathName()
                                  : "not removed (the uninstaller ended with status " + juce::String (status) + ")");
    }

    void CommandLineApp::fail (const juce::String& id, const juce::String& text)
    {
        ++failures;
        report.endTransfer();
        // Ids, names and file names come from the catalogue: nothing of theirs speaks to the terminal.
        std::cerr << printableText (id + ": " + text) << "\n";
    }

    void CommandLineApp::say (const juce::String& text)
    {
        report.endTransfer();
        std::cout << printableText (text) << "\n" << std::flush;
    }

    void CommandLineApp::finish (int status)
    {
        stopTimer();
        finished = true;
        setApplicationReturnValue (status);
        quit();
    }
} // namespace vorcenter
