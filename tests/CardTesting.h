/*
 * Puts a ProductCard on an AppliedProducts model that holds a single product, so a test can drive
 * the card without a window. A FoundCopy, when there is one, is what the model's probe reads,
 * under a lock because the probe may run on another thread. CardModel is the first base, so the
 * model is prepared and filled before the card is built on it. A new answer goes into the
 * FoundCopy first and then to the model, so a later probe agrees with it.
 */
#pragma once

#include "products/AppliedProducts.h"
#include "screen/ProductCard.h"

#include <memory>
#include <mutex>

// A card on a model of its own that holds one product, for tests of the card alone.
namespace testing_support
{
#if JUCE_LINUX
    constexpr bool onLinux = true;
#else
    constexpr bool onLinux = false;
#endif

    // What the model's probe finds installed: what the test says, on whatever thread asks.
    class FoundCopy
    {
    public:
        explicit FoundCopy (vorcenter::InstalledCopy c) : copy (std::move (c)) {}

        vorcenter::InstalledCopy get() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            return copy;
        }

        void set (vorcenter::InstalledCopy c)
        {
            const std::lock_guard<std::mutex> guard (lock);
            copy = std::move (c);
        }

    private:
        mutable std::mutex lock;
        vorcenter::InstalledCopy copy;
    };

    struct CardModel
    {
        CardModel (const vorcenter::Product& product,
                   std::shared_ptr<FoundCopy> found,
                   vorcenter::AppliedProducts::Settings settings)
            : model (
                [&]
                {
                    // The probe holds its own shared_ptr, so the answer lives as long as the
                    // model's settings do. Without a FoundCopy, settings.look stays as the caller
                    // passed it.
                    if (found != nullptr)
                        settings.look = [found] (const vorcenter::Product&) { return found->get(); };
                    return settings;
                }())
        {
            model.prepare();
            model.apply ({ product });

            if (found != nullptr)
                model.takeInstalled (product.id, found->get());
        }

        vorcenter::AppliedProducts model;
    };

    // installed: what the probe finds; none: it looks on this system, as the window's does.
    class ModelCard : private CardModel, public vorcenter::ProductCard
    {
    public:
        ModelCard (const vorcenter::Fonts& fontsToUse,
                   const vorcenter::Product& product,
                   std::optional<vorcenter::InstalledCopy> installed = vorcenter::InstalledCopy(),
                   vorcenter::AppliedProducts::Settings settings = {})
            : ModelCard (fontsToUse,
                         product,
                         installed ? std::make_shared<FoundCopy> (*installed) : nullptr,
                         std::move (settings))
        {}

        vorcenter::AppliedProducts& getModel() { return model; }

        // A probe's new answer.
        void setInstalled (vorcenter::InstalledCopy copy)
        {
            // Null when the card was built with std::nullopt; the model still gets the copy below.
            if (found != nullptr)
                found->set (copy);

            model.takeInstalled (getProductId(), copy);
        }

    private:
        std::shared_ptr<FoundCopy> found;

        // Both bases and the member share one FoundCopy. Bases are built before members, so
        // foundCopy is still whole when CardModel copies it and is moved from last.
        ModelCard (const vorcenter::Fonts& fontsToUse,
                   const vorcenter::Product& product,
                   std::shared_ptr<FoundCopy> foundCopy,
                   vorcenter::AppliedProducts::Settings settings)
            : CardModel (product, foundCopy, std::move (settings)),
              vorcenter::ProductCard (fontsToUse, model, product.id),
              found (std::move (foundCopy))
        {}
    };
} // namespace testing_support
