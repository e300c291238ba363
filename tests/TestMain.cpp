#include "TestSupport.h"

#include <gtest/gtest.h>

#if VORLANE_TEST_MESSAGE_LOOP
#include <juce_events/juce_events.h>
#endif

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new testing_support::NoStrayFiles); // owned by GoogleTest
    testing_support::ScratchWorkingFolder scratch;

#if VORLANE_TEST_MESSAGE_LOOP
    // Components, fonts, timers and posted calls all need the framework and its message thread.
    juce::ScopedJuceInitialiser_GUI juce;
#endif
    return RUN_ALL_TESTS();
}
