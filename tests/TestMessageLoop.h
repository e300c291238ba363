#pragma once

#include <functional>

// For tests of code that answers on the message thread, which the test itself runs.
namespace testing_support
{
    // Runs the message loop until the condition holds or the time is up; returns the condition.
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

    // Runs the message loop for a while.
    void pumpFor (int milliseconds);
} // namespace testing_support
