/*
 * Lets a test run the message loop itself, in slices of up to 10 ms, so both functions must be
 * called on the message thread.
 */
#include "TestMessageLoop.h"

#include <juce_events/juce_events.h>

namespace testing_support
{
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            // A last look, so that the answer is current when time runs out.
            if (juce::Time::getMillisecondCounter() >= deadline)
                return condition();

            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        return true;
    }

    void pumpFor (int milliseconds)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        // now is read once per round, so deadline - now can't go below zero; 25 ms runs as about
        // 10, 10 and 5.
        for (auto now = juce::Time::getMillisecondCounter(); now < deadline; now = juce::Time::getMillisecondCounter())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (juce::jmin (10, (int) (deadline - now)));
    }
} // namespace testing_support
