#pragma once

#include "net/Transfer.h"
#include "net/TransferSink.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace vorcenter
{
    class PrivateFolder;

    // Where a download's bytes collect in a private folder until they are verified, with the side
    // file that keeps the validator for a later attempt to continue them. Reached through the
    // folder's descriptor and its own, never through a link. As a transfer's sink it continues what
    // it holds when the server agrees, keeps the body to its expected size, and keeps the disk's free
    // space above a floor when the size is unknown.
    class PartialFile : public TransferSink
    {
    public:
        struct Bounds
        {
            // Above 0, the body must have exactly this length: an announced length that differs fails
            // before the body, a body that runs longer at its first byte too many.
            juce::int64 size = 0;

            // Without a size: every write fails that would leave less free space than this.
            juce::int64 keepFreeBytes = 0;
        };

        // Continues what an earlier attempt left under name when it is a file of ours, with the
        // validator saved beside it; anything else in its place goes, with its validator, and an empty
        // file is made.
        PartialFile (std::shared_ptr<const PrivateFolder> folder, const juce::String& name, Bounds bounds);
        ~PartialFile() override;

        bool isOpen() const { return fd >= 0; }
        int getDescriptor() const { return fd; }
        const juce::String& getName() const { return name; }

        // The name still leads to this very file, and it holds exactly the bytes it took.
        bool isIntact() const;

        // After the transfer into it has ended: a file that could not be written or ran to the wrong
        // size goes with its validator, and so does one that got no bytes; a whole body needs its
        // validator no longer; anything else stays for a resume.
        void settleAfter (Transfer::Outcome);

        void discard();

        // Closing a large file can take a while, so the owner chooses the thread.
        void close();

        static juce::String validatorNameFor (const juce::String& partialName);

        Kept kept() override;
        bool replayKept (juce::int64 size, const std::function<bool (const char*, size_t)>& take) override;
        Verdict begin (const Answer&) override;
        Verdict write (const char* data, size_t size) override;
        Verdict end (bool wholeBody) override;

    private:
        const std::shared_ptr<const PrivateFolder> folder;
        const juce::String name, validatorName;
        const Bounds bounds;
        int fd = -1;
        juce::String validator;

        juce::int64 held = 0; // bytes taken, those still pending included
        juce::HeapBlock<char> pending;
        size_t pendingBytes = 0;

        Verdict flush();
        Verdict writeOut (const char* data, size_t size);
        void keepValidator (const juce::String&);
        Verdict cannotWrite (int error) const;

        JUCE_DECLARE_NON_COPYABLE (PartialFile)
    };
} // namespace vorcenter
