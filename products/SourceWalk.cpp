/*
 * Fetches one file by trying a list of addresses in turn on a thread of its own. The constructor
 * starts run, which builds the list, gives each address to fetchFrom and stops at the first mirror
 * whose bytes match the plan's digest, or at the maker's site, whatever it answers. The lock
 * guards what other threads may ask for or change during the walk, and wake rouses the walk when a
 * transfer ends or cancel is called. The outcome and digest are handed out only once finished is
 * set, which happens after their last change.
 */
#include "products/SourceWalk.h"

#include "files/PrivateFolder.h"
#include "net/SiteLayout.h"
#include "products/DeliveryNames.h"

namespace vorcenter
{
    SourceWalk::SourceWalk (Plan planIn,
                            std::shared_ptr<const PrivateFolder> folderIn,
                            Transfer::Options optionsIn,
                            PartialFile& sitePartialIn,
                            std::function<void()> onFinishedIn)
        : plan (std::move (planIn)),
          folder (std::move (folderIn)),
          options (std::move (optionsIn)),
          sitePartial (sitePartialIn),
          onFinished (std::move (onFinishedIn))
    {
        // Started in the body, once the members are initialised, since run uses them at once.
        thread = std::thread ([this] { run(); });
    }

    SourceWalk::~SourceWalk()
    {
        // Without the cancel, the join would last as long as the remaining downloads.
        cancel();
        thread.join();
    }

    void SourceWalk::cancel()
    {
        {
            // The flag and the running transfer are handled under one lock, so fetchFrom can't
            // slip a new transfer in between: either it sees stopping and makes none, or its
            // transfer is already in current and is cancelled here.
            const std::lock_guard<std::mutex> guard (lock);
            stopping = true;

            if (current != nullptr)
                current->cancel();
        }

        wake.notify_all();
    }

    bool SourceWalk::isStopping()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return stopping;
    }

    juce::int64 SourceWalk::getBytesReceived() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Counts one source only, so the figure can fall when the walk moves on to the next.
        return current != nullptr ? current->getBytesReceived() : 0;
    }

    juce::int64 SourceWalk::getTotalLength() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return current != nullptr ? current->getTotalLength() : -1;
    }

    Transfer::Outcome SourceWalk::getOutcome() const
    {
        // Read without the lock: run stores the outcome before it sets the atomic flag, so whoever
        // sees the flag also sees the final value. The digest relies on the same order.
        return isFinished() ? outcome : Transfer::Outcome::running;
    }

    juce::String SourceWalk::getSha256() const
    {
        return isFinished() ? sha256 : juce::String();
    }

    PartialFile& SourceWalk::getPartial() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Before the first source is tried there is no current file, and the site's stands in.
        return partial != nullptr ? *partial : sitePartial;
    }

    juce::StringArray SourceWalk::getTried() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return tried;
    }

    int SourceWalk::getWrongAnswers() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return wrongAnswers;
    }

    bool SourceWalk::uses (const juce::String& name) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return partialNames.contains (name);
    }

    juce::StringArray
        SourceWalk::mirrorAddressesOf (const juce::String& address, const juce::String& site, const MirrorList& mirrors)
    {
        if (site.isEmpty() || mirrors.isEmpty())
            return {};

        const auto path = SiteLayout::pathOf (address, site);
        return path.isEmpty() ? juce::StringArray() : mirrors.addressesOf (path);
    }

    //==============================================================================
    std::vector<SourceWalk::Source> SourceWalk::sources()
    {
        // The order is a rule that run depends on: mirrors first, the maker's site last. A
        // mirror's address is part of the key for its partial file, so two mirrors of one download
        // don't share bytes.
        std::vector<Source> result;

        // Read here, off the message thread, and afresh for each download.
        if (plan.site.isNotEmpty())
            for (const auto& address : mirrorAddressesOf (plan.address, plan.site, MirrorList::read (plan.mirrors)))
                result.push_back ({ address, DeliveryNames::partialFile (plan.target, plan.jobKey + "\n" + address) });

        result.push_back ({ plan.address, sitePartial.getName() });
        return result;
    }

    void SourceWalk::run()
    {
        const auto list = sources();

        {
            // Listed before the first transfer starts, so that uses also knows the files of
            // sources not yet reached.
            const std::lock_guard<std::mutex> guard (lock);

            for (const auto& source : list)
                partialNames.addArray ({ source.partialName, PartialFile::validatorNameFor (source.partialName) });
        }

        auto result = Transfer::Outcome::cancelled;
        std::vector<PartialFile*> used;
        PartialFile* last = &sitePartial;

        for (size_t i = 0; i < list.size(); ++i)
        {
            // Only the last entry is the site. With two mirrors the list has three entries: 0 and
            // 1 are mirrors, 2 is the site.
            const auto isMirror = i + 1 < list.size();
            auto* file = &sitePartial;

            if (isMirror)
            {
                auto made = std::make_unique<PartialFile> (folder, list[i].partialName, plan.bounds);
                file = made.get();

                const std::lock_guard<std::mutex> guard (lock);
                // Owned by the object rather than the loop, because getPartial hands out a
                // reference that is still needed after run has ended.
                mirrorPartials.push_back (std::move (made));
            }

            // A partial file that can't be made for a mirror is the disk's fault: the site's tells.
            if (! file->isOpen())
                continue;

            {
                const std::lock_guard<std::mutex> guard (lock);
                tried.add (list[i].address);
                partial = file;
            }

            last = file;
            used.push_back (file);
            result = fetchFrom (list[i], *file, isMirror);

            // The site's answer ends the walk even when it is a failure; it is neither settled nor
            // counted as wrong here, but left to the owner.
            if (result == Transfer::Outcome::cancelled || ! isMirror)
                break;

            // Read without the lock, as only this thread replaces current.
            const auto status = current->getHttpStatus();

            // A mirror must pass every test, and an empty digest in the plan matches nothing.
            // Without one, each mirror is passed over and the site decides.
            if (result == Transfer::Outcome::answered && (status == 200 || status == 206) && sha256 == plan.sha256
                && plan.sha256.isNotEmpty() && file->isIntact())
                break;

            // Passed over for this file; bytes that may yet continue stay for the next attempt.
            file->settleAfter (result);

            // The transfer ran to an answer and the content is still wrong, so continuing from
            // these bytes could not mend it.
            if (result == Transfer::Outcome::answered)
                file->discard();

            const std::lock_guard<std::mutex> guard (lock);
            ++wrongAnswers;
        }

        if (result == Transfer::Outcome::cancelled)
        {
            // The site's partial file is the owner's to settle.
            for (auto* file : used)
                if (file != &sitePartial)
                    file->settleAfter (result);
        }
        else if (last != &sitePartial)
        {
            // A mirror had it: what other sources left of it is of no more use.
            for (auto* file : used)
                if (file != last)
                    file->discard();

            sitePartial.settleAfter (Transfer::Outcome::cancelled);
        }

        {
            // The results come first and the flag after them; the other way round, a caller could
            // see finished and read an outcome still being written.
            const std::lock_guard<std::mutex> guard (lock);
            outcome = result;
            partial = last;
        }

        finished = true;

        // Asked again here because cancel may arrive after the last transfer ended, and a stopped
        // walk must not call its owner.
        if (result != Transfer::Outcome::cancelled && ! isStopping() && onFinished != nullptr)
            onFinished();
    }

    Transfer::Outcome SourceWalk::fetchFrom (const Source& source, PartialFile& file, bool isMirror)
    {
        auto transferOptions = options;
        // Replaces whatever the owner's options say: on for a mirror, off for the maker's site.
        transferOptions.allowFiles = isMirror;
        std::unique_ptr<Transfer> old;

        {
            const std::lock_guard<std::mutex> guard (lock);

            if (stopping)
                return Transfer::Outcome::cancelled;

            // Moved out here but destroyed only after the lock is released, because a transfer's
            // callback takes this same lock.
            old = std::move (current);
            current = std::make_unique<Transfer> (source.address, std::move (transferOptions), file,
                                                  [this]
                                                  {
                                                      {
                                                          // Empty on purpose. Taking the lock makes this
                                                          // thread wait until the walk is asleep or has yet to
                                                          // test its condition, so the notification can't fall
                                                          // between the test and the sleep and be lost.
                                                          const std::lock_guard<std::mutex> g (lock);
                                                      }
                                                      wake.notify_all();
                                                  });
        }

        // Ended already: its thread calls nothing more.
        old.reset();

        std::unique_lock<std::mutex> guard (lock);
        wake.wait (guard, [this] { return stopping || current->isFinished(); });

        // A stop wins even over a transfer that has just finished, and the digest is then left as
        // it was.
        if (stopping)
            return Transfer::Outcome::cancelled;

        sha256 = current->getSha256();
        return current->getOutcome();
    }
} // namespace vorcenter
