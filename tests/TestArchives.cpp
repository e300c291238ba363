/*
 * Builds archives on disk for tests. writeArchive hands the entries to libarchive's writer, and
 * turns a socket, which it can't write, into a file whose mode is patched in the finished zip and
 * then read back. writeTarGzWithLargeFile makes its own tar headers instead and joins separately
 * gzipped pieces, so a huge body costs the compression of one mebibyte. Both use ASSERT, which on
 * failure returns from the helper alone; the calling test runs on.
 */
#include "TestArchives.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <vector>

namespace
{
    // The 32-bit little-endian number at a position of a byte string.
    void putLittleEndian (std::string& bytes, size_t at, uint32_t value)
    {
        // The lowest byte goes first: 0xC1A40000 is stored as 00 00 A4 C1. The four bytes must
        // already exist, as nothing is grown.
        for (int i = 0; i < 4; ++i)
            bytes[at + (size_t) i] = (char) ((value >> (8 * i)) & 0xff);
    }

    // A ustar header, written by hand.
    std::string ustarHeader (const std::string& path, char type, juce::int64 size, int mode)
    {
        std::string header (512, '\0');
        // Replaces as many bytes as it writes, which keeps the header at 512; text longer than the
        // field is cut.
        const auto field = [&header] (size_t at, size_t width, const std::string& text)
        { header.replace (at, std::min (text.size(), width), text.substr (0, width)); };
        char number[32];

        field (0, 100, path);
        std::snprintf (number, sizeof (number), "%07o", mode);
        field (100, 8, number);
        field (108, 8, "0000000");
        field (116, 8, "0000000");
        // Eleven octal digits and a NUL: 1 MiB becomes 00004000000. The digits hold at most 8 GiB
        // less one byte.
        std::snprintf (number, sizeof (number), "%011llo", (unsigned long long) size);
        field (124, 12, number);
        field (136, 12, "00000000000");
        header[156] = type;
        field (257, 6, std::string ("ustar\0", 6));
        field (263, 2, "00");
        // The checksum is taken over the header with its own field read as eight spaces, so they
        // go in before the sum.
        header.replace (148, 8, "        ");

        unsigned sum = 0;
        for (auto c : header)
            sum += (unsigned char) c;

        std::snprintf (number, sizeof (number), "%06o", sum);
        // Six digits and a NUL; the eighth byte stays the space written above.
        header.replace (148, 7, std::string (number, 6) + '\0');
        return header;
    }

    // One gzip member of the bytes.
    std::string gzipped (const std::string& bytes)
    {
        // The spare 64 KiB leaves room for the gzip wrapping when the input is tiny or doesn't
        // shrink.
        std::vector<char> out (bytes.size() + 65536);
        size_t used = 0;
        auto* a = archive_write_new();
        archive_write_set_format_raw (a);
        archive_write_add_filter_gzip (a);
        // Asks for no padding after the member; filler bytes between joined members would spoil
        // the stream.
        archive_write_set_bytes_in_last_block (a, 1);
        archive_write_open_memory (a, out.data(), out.size(), &used);
        auto* entry = archive_entry_new();
        archive_entry_set_filetype (entry, AE_IFREG);
        archive_entry_set_pathname (entry, "raw");
        archive_write_header (a, entry);
        archive_write_data (a, bytes.data(), bytes.size());
        archive_write_close (a);
        archive_write_free (a);
        archive_entry_free (entry);
        return std::string (out.data(), used);
    }

    std::string padded (std::string bytes)
    {
        // Rounds up to whole 512-byte blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
        bytes.resize ((bytes.size() + 511) / 512 * 512, '\0');
        return bytes;
    }
} // namespace

namespace testing_support
{
    void writeTarGzWithLargeFile (const juce::File& file,
                                  const std::vector<Entry>& entries,
                                  const std::string& bigPath,
                                  int mebibytes)
    {
        std::string before;

        for (const auto& e : entries)
        {
            const auto folder = e.type == Entry::Type::folder;
            // Only folders are told apart here; an entry of another type becomes a plain file of
            // its data.
            before += ustarHeader (e.path, folder ? '5' : '0', folder ? 0 : (juce::int64) e.data.size(), e.mode);

            if (! folder)
                before += padded (e.data);
        }

        // The size names the whole body, which follows in separate members: 3 MiB is 3145728
        // bytes. Being a multiple of 512, it needs no padding.
        before += ustarHeader (bigPath, '0', (juce::int64) mebibytes << 20, 0644);
        // Two zero blocks mark the end of a tar.
        const std::string after (1024, '\0');

        // Compressed once and written mebibytes times; a gzip reader joins consecutive members
        // into one stream.
        const auto zeros = gzipped (std::string (1 << 20, '\0'));
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        // A FileOutputStream opens an existing file at its end, so old contents have to be cut
        // off.
        out.setPosition (0);
        out.truncate();
        const auto first = gzipped (before);
        out.write (first.data(), first.size());

        for (int i = 0; i < mebibytes; ++i)
            out.write (zeros.data(), zeros.size());

        const auto last = gzipped (after);
        out.write (last.data(), last.size());
    }

    void writeArchive (const juce::File& file, Format format, const std::vector<Entry>& entries)
    {
        const bool zip = format == Format::zip;
        std::vector<Entry> written;

        for (auto e : entries)
        {
            // From here on the writer sees a regular file; the original list still knows which
            // entries to patch.
            if (e.type == Entry::Type::socket)
                e.type = Entry::Type::file;

            written.push_back (e);
        }

        auto* a = archive_write_new();
        if (zip)
            archive_write_set_format_zip (a);
        else
            archive_write_set_format_pax_restricted (a);

        if (format == Format::tarGz)
            archive_write_add_filter_gzip (a);
        else if (format == Format::tarXz)
            archive_write_add_filter_xz (a);

        ASSERT_EQ (archive_write_open_filename (a, file.getFullPathName().toRawUTF8()), ARCHIVE_OK);

        for (const auto& e : written)
        {
            auto* entry = archive_entry_new();
            archive_entry_set_pathname (entry, e.path.c_str());
            archive_entry_set_perm (entry, (mode_t) e.mode);

            switch (e.type)
            {
                case Entry::Type::file:
                case Entry::Type::socket:
                    archive_entry_set_filetype (entry, AE_IFREG);
                    archive_entry_set_size (entry, (la_int64_t) e.data.size());
                    break;
                case Entry::Type::folder:
                    archive_entry_set_filetype (entry, AE_IFDIR);
                    break;
                case Entry::Type::link:
                    archive_entry_set_filetype (entry, AE_IFLNK);
                    archive_entry_set_symlink (entry, e.data.c_str());
                    break;
                case Entry::Type::hardLink:
                    archive_entry_set_filetype (entry, AE_IFREG);
                    archive_entry_set_hardlink (entry, e.data.c_str());
                    break;
                case Entry::Type::fifo:
                    archive_entry_set_filetype (entry, AE_IFIFO);
                    break;
                case Entry::Type::charDevice:
                    archive_entry_set_filetype (entry, AE_IFCHR);
                    archive_entry_set_rdev (entry, makedev (1, 3));
                    break;
                case Entry::Type::blockDevice:
                    archive_entry_set_filetype (entry, AE_IFBLK);
                    archive_entry_set_rdev (entry, makedev (7, 0));
                    break;
            }

            ASSERT_EQ (archive_write_header (a, entry), ARCHIVE_OK) << e.path << ": " << archive_error_string (a);

            // For links, data is the target and has already gone into the header.
            if (e.type == Entry::Type::file && ! e.data.empty())
                archive_write_data (a, e.data.data(), e.data.size());

            archive_entry_free (entry);
        }

        archive_write_close (a);
        archive_write_free (a);

        for (const auto& e : entries)
        {
            if (e.type != Entry::Type::socket)
                continue;

            juce::MemoryBlock block;
            ASSERT_TRUE (file.loadFileAsData (block));
            std::string bytes ((const char*) block.getData(), block.getSize());

            // The central directory's header of the entry: its external attributes hold the mode.
            const std::string signature ("PK\x01\x02", 4);
            bool patched = false;

            // The four signature bytes may also turn up inside file data, so a match counts only
            // if the name fits too.
            for (auto at = bytes.find (signature); at != std::string::npos; at = bytes.find (signature, at + 4))
            {
                // Two little-endian bytes, made unsigned first so that 0x80 and above don't turn
                // negative: 2C 01 is 44 + 256 = 300.
                const auto nameLength =
                    (size_t) (unsigned char) bytes[at + 28] | ((size_t) (unsigned char) bytes[at + 29] << 8);

                if (bytes.compare (at + 46, nameLength, e.path) == 0)
                {
                    // The Unix mode sits in the upper 16 bits. 0140000 marks a socket and 0644 its
                    // permissions, whatever the entry's own mode was.
                    putLittleEndian (bytes, at + 38, (uint32_t) (0140644u << 16));
                    patched = true;
                }
            }

            ASSERT_TRUE (patched);
            ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

            // libarchive reads it back as a socket, so the row tests what it says.
            auto* reader = archive_read_new();
            archive_read_support_format_zip (reader);
            ASSERT_EQ (archive_read_open_filename (reader, file.getFullPathName().toRawUTF8(), 65536), ARCHIVE_OK);
            archive_entry* entry = nullptr;
            bool sawSocket = false;

            while (archive_read_next_header (reader, &entry) == ARCHIVE_OK)
                sawSocket =
                    sawSocket
                    || (e.path == archive_entry_pathname (entry) && archive_entry_filetype (entry) == AE_IFSOCK);

            archive_read_free (reader);
            ASSERT_TRUE (sawSocket);
        }
    }

} // namespace testing_support
