#pragma once

#include "catalogue/Catalogue.h"
#include "products/ProductState.h"

#include <juce_events/juce_events.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vorcenter
{

    // Finds what is installed of each product on a thread of its own: plug-in folders may lie on a
    // slow or stalled disk, and the window must go on answering meanwhile. Answers reach the message
    // thread one product at a time; none arrives once the probe is destroyed.
    class InstalledProbe : private juce::AsyncUpdater
    {
    public:
        using Look = std::function<InstalledCopy (const Product&)>;
        using OnAnswer = std::function<void (const juce::String& productId, const InstalledCopy&)>;

        explicit InstalledProbe (OnAnswer onAnswer, Look look = lookOnThisSystem);
        ~InstalledProbe() override;

        // Looks at these products again; those of an earlier ask that haven't been looked at yet are
        // dropped. Message thread.
        void ask (std::vector<Product> products);

        // What this system has of a product: its installed version, whether our receipt says it is the
        // demo and, for a Linux build, the script that would remove it. Reads files: never on the
        // message thread.
        static InstalledCopy lookOnThisSystem (const Product&);

    private:
        const OnAnswer onAnswer;
        const Look look;

        std::mutex lock;
        std::condition_variable wake;
        bool stopping = false;
        std::vector<Product> waiting; // under the lock
        std::vector<std::pair<juce::String, InstalledCopy>> answers; // under the lock
        std::thread thread;

        void run();
        void handleAsyncUpdate() override;

        JUCE_DECLARE_NON_COPYABLE (InstalledProbe)
    };
} // namespace vorcenter
