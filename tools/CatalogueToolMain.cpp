/*
 * Hands the arguments, read as UTF-8 and without the program's name, to CatalogueTool::run.
 */
#include "tools/CatalogueTool.h"

#include <iostream>

int main (int argc, char** argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return vorcenter::CatalogueTool::run (arguments, std::cout, std::cerr);
}
