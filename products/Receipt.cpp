#include "products/Receipt.h"

#include "files/SmallFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorcenter
{

    juce::File Receipt::fileFor (const juce::File& receipts, const juce::String& id)
    {
        // Letters, digits, "-" and "_" stay; every other byte is written as %XX, so that names differ
        // exactly when ids do, and none is hidden, climbs, or holds a separator.
        juce::String name;
        const auto* utf8 = id.toRawUTF8();

        for (auto* p = utf8; *p != 0; ++p)
        {
            const auto c = (unsigned char) *p;

            if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
                name << (char) c;
            else if (c == '-' || c == '_')
                name << (char) c;
            else
                name << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
        }

        // File names stop at 255 bytes; a longer id keeps its start and a digest of the whole.
        if (name.length() > 160)
            name = name.substring (0, 120) + "-" + juce::String::toHexString (id.hashCode64());

        return receipts.getChildFile (name + ".json");
    }

    std::optional<Receipt> Receipt::read (const juce::File& receipts, const juce::String& id)
    {
        const auto bytes = readFileStart (fileFor (receipts, id), maxBytes + 1, false);

        if (bytes.isEmpty() || bytes.getSize() > maxBytes)
            return std::nullopt;

        const auto root = juce::JSON::parse (
            juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
        const auto* bundles = root.getProperty ("bundles", {}).getArray();

        if (! root.isObject() || root.isArray() || bundles == nullptr || root.getProperty ("id", {}).toString() != id)
            return std::nullopt;

        Receipt receipt;
        receipt.id = id;
        receipt.version = root.getProperty ("version", {}).toString();

        for (const auto& bundle : *bundles)
            if (juce::File::isAbsolutePath (bundle.toString()))
                receipt.bundles.add (bundle.toString());

        if (receipt.version.isEmpty() || receipt.bundles.isEmpty())
            return std::nullopt;

        return receipt;
    }

    bool Receipt::write (const juce::File& receipts) const
    {
        if (! receipts.createDirectory())
            return false;

        auto* object = new juce::DynamicObject();
        object->setProperty ("id", id);
        object->setProperty ("version", version);
        juce::Array<juce::var> paths;

        for (const auto& bundle : bundles)
            paths.add (bundle);

        object->setProperty ("bundles", paths);
        const auto text = juce::JSON::toString (juce::var (object)) + "\n";

        const auto file = fileFor (receipts, id);
        const auto temporary =
            receipts.getChildFile ("." + file.getFileName() + "." + juce::Uuid().toString() + ".new").getFullPathName();
        const int fd = ::open (temporary.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);

        if (fd < 0)
            return false;

        const auto* data = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        size_t written = 0;

        while (written < size)
        {
            const auto n = ::write (fd, data + written, size - written);

            if (n > 0)
                written += (size_t) n;
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }

        // A receipt cut short by a crash would read as none; one that is whole or the earlier one is kept.
        const auto whole = written == size && ::fsync (fd) == 0;
        ::close (fd);

        if (! whole || std::rename (temporary.toRawUTF8(), file.getFullPathName().toRawUTF8()) != 0)
        {
            ::unlink (temporary.toRawUTF8());
            return false;
        }

        return true;
    }
} // namespace vorcenter
