/*
 * Turns the argument list into one checked CommandLineOptions value in two stages. A left-to-right
 * pass recognises commands, flags and product ids and stops at the first argument that can't
 * stand; the checks after it judge whether command, flags and number of ids fit together, so flags
 * may come before or after their command. Errors travel in the result: problem holds the first one
 * found, and the other fields keep whatever was read until then. A caller must therefore look at
 * problem before it acts on command.
 */
#include "commandline/CommandLineOptions.h"

#include "net/BandwidthCap.h"

#include <map>

namespace vorcenter
{

    // The exit statuses in the last paragraph repeat the constants done to busy of the struct, and
    // the options repeat what parse accepts. Nothing ties them together, so a change to one has to
    // be made in both.
    const char* const CommandLineOptions::usage =
        "usage: vorlane-center                     open the window\n"
        "       vorlane-center --list [--json]     each product: id, name, installed and catalogue\n"
        "                                          versions, and what the window's button says\n"
        "       vorlane-center --install ID...     install or update these products\n"
        "       vorlane-center --update            update every installed product that has an update\n"
        "       vorlane-center --demo ID           install a product's demo\n"
        "       vorlane-center --remove ID [--yes] remove a product (--yes: without asking)\n"
        "       vorlane-center --mirror DIR [--prune]\n"
        "                                          write the site's layout into DIR for other machines:\n"
        "                                          the roots, the catalogue and every package, each\n"
        "                                          verified; --prune: remove what the catalogue no\n"
        "                                          longer names\n"
        "       vorlane-center --help | --version\n"
        "\n"
        "       --limit-rate RATE                  with --install, --update or --demo: all downloads\n"
        "                                          together take at most RATE bytes a second (500K,\n"
        "                                          4M, 1G: KiB, MiB, GiB); without it, the settings\n"
        "                                          file's \"limitRate\", if any\n"
        "\n"
        "Linux archives install into your own plug-in folders, as the window installs them; a .deb\n"
        "or .rpm is verified and placed, and its path printed for the system's installer.\n"
        "\n"
        "Exit status: 0 all done, 1 a product failed, 2 a wrong command line (or a HOME that can't be\n"
        "made absolute), 3 the catalogue is offline or not verified, 4 the window or another command\n"
        "is running, or the lock can't be taken.\n";

    CommandLineOptions CommandLineOptions::parse (const juce::StringArray& arguments)
    {
        CommandLineOptions options;

        // An empty command line is a valid request and leaves command at window; the later check
        // that a command was given would refuse it.
        if (arguments.isEmpty())
            return options;

        const std::map<juce::String, Command> commands = {
            { "--help", Command::help }, { "-h", Command::help },           { "--version", Command::version },
            { "--list", Command::list }, { "--install", Command::install }, { "--update", Command::update },
            { "--demo", Command::demo }, { "--remove", Command::remove },
        };

        const auto wrong = [&options] (const juce::String& why)
        {
            options.problem = why;
            return options;
        };

        // folderNext carries over to the next turn of the loop: it is true from --mirror until its
        // folder has been taken.
        bool commandGiven = false, folderNext = false;

        for (int i = 0; i < arguments.size(); ++i)
        {
            const auto& argument = arguments[i];

            // The folder that --mirror names, whatever it looks like.
            if (folderNext)
            {
                if (argument.isEmpty())
                    return wrong ("--mirror needs a folder");

                // Taken before any option is looked at, so "--mirror --prune" names a folder
                // called --prune and leaves the flag unset.
                options.mirrorFolder = argument;
                folderNext = false;
            }
            else if (argument == "--mirror")
            {
                if (commandGiven)
                    return wrong ("one command at a time (" + argument + ")");

                options.command = Command::mirror;
                commandGiven = folderNext = true;
            }
            else if (argument == "--prune")
            {
                if (options.prune)
                    return wrong (argument + " given twice");

                options.prune = true;
            }
            else if (const auto found = commands.find (argument); found != commands.end())
            {
                if (commandGiven)
                    return wrong ("one command at a time (" + argument + ")");

                options.command = found->second;
                commandGiven = true;
            }
            else if (argument == "--json" || argument == "--yes")
            {
                auto& flag = argument == "--json" ? options.json : options.yes;

                if (flag)
                    return wrong (argument + " given twice");

                flag = true;
            }
            else if (argument == "--limit-rate")
            {
                // A rate above 0 doubles as the mark that the option was given.
                if (options.limitRate > 0)
                    return wrong ("--limit-rate given twice");

                if (i + 1 >= arguments.size())
                    return wrong ("--limit-rate needs a rate, such as 500K or 4M");

                // Moving i on uses up the rate; otherwise the 500K of "--limit-rate 500K" would
                // come round next as a product id.
                const auto rate = BandwidthCap::parseRate (arguments[++i]);

                if (! rate.has_value())
                    return wrong ("--limit-rate takes a rate of at least 1K, such as 500K or 4M");

                options.limitRate = *rate;
            }
            else if (argument.startsWith ("-"))
            {
                // Reached once the known options have been tried, so a product id can't start with
                // a dash.
                return wrong ("unknown option " + argument);
            }
            else if (argument.isEmpty())
            {
                return wrong ("an empty product id");
            }
            else
            {
                // A repeated id counts once: "--demo oxb oxb" leaves one id and passes the check
                // for exactly one.
                options.ids.addIfNotAlreadyThere (argument);
            }
        }

        // From here on the line is judged as a whole. A flag without a command, such as --json
        // alone, ends here.
        if (! commandGiven)
            return wrong ("no command given");

        // Still set when --mirror was the last argument.
        if (folderNext)
            return wrong ("--mirror needs a folder");

        if (options.prune && options.command != Command::mirror)
            return wrong ("--prune goes with --mirror");

        if (options.json && options.command != Command::list)
            return wrong ("--json goes with --list");

        if (options.yes && options.command != Command::remove)
            return wrong ("--yes goes with --remove");

        if (options.limitRate > 0 && options.command != Command::install && options.command != Command::update
            && options.command != Command::demo)
            return wrong ("--limit-rate goes with --install, --update or --demo");

        // How many ids each command takes: at least one for install, exactly one for demo and
        // remove, none for the rest. There is no default case, so a compiler that warns about
        // unhandled enumerators points here when a command is added.
        switch (options.command)
        {
            case Command::install:
                return options.ids.isEmpty() ? wrong ("--install needs at least one product id") : options;

            case Command::demo:
            case Command::remove:
                return options.ids.size() != 1 ? wrong ((options.command == Command::demo ? "--demo" : "--remove")
                                                        + juce::String (" takes one product id"))
                                               : options;

            case Command::window:
            case Command::help:
            case Command::version:
            case Command::list:
            case Command::update:
            case Command::mirror:
                break;
        }

        // Update ends here as well, so "--update oxb" is refused, naming the first id.
        return options.ids.isEmpty() ? options : wrong ("unexpected product id " + options.ids[0]);
    }
} // namespace vorcenter
