#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new testing_support::NoStrayFiles); // owned by GoogleTest
    testing_support::ScratchWorkingFolder scratch;

    // Components, fonts, timers and posted calls all need the framework and its message thread.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
