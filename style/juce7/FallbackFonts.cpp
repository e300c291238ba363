#include "style/juce7/FallbackFonts.h"

#include "files/WholeFile.h"

// JUCE 8 falls back to system faces by itself, as the framework does on macOS.
#if JUCE_LINUX && JUCE_MAJOR_VERSION < 8

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace vorcenter
{
    namespace
    {
        struct FaceCloser
        {
            void operator() (FT_Face face) const { FT_Done_Face (face); }
        };

        using FaceHandle = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceCloser>;

        FaceHandle openFace (FT_Library library, const void* data, size_t size, int index)
        {
            FT_Face face = nullptr;

            if (library == nullptr
                || FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, index, &face) != 0)
                return {};

            FaceHandle handle (face);

            if (! FT_IS_SCALABLE (face) || face->units_per_EM == 0 || face->ascender - face->descender <= 0)
                return {};

            FT_Select_Charmap (face, FT_ENCODING_UNICODE);
            return handle;
        }

        // The framework's height of a face, in ems: a fallback face gets the em size of the embedded one.
        float heightInEms (FT_Face face)
        {
            return (float) (face->ascender - face->descender) / (float) face->units_per_EM;
        }

        // The whole of a font file, if it is a regular file of bounded size that no link led to: a FIFO
        // or device that calls itself a font must neither block nor feed us forever.
        juce::MemoryBlock readFontFile (const char* path)
        {
            juce::MemoryBlock data;

            if (readWhole (juce::File (juce::String::fromUTF8 (path)), (size_t) FallbackFonts::maxFontFileBytes, data)
                != WholeRead::read)
                data.reset();

            return data;
        }

        void putBigEndian (uint8_t* at, uint32_t value, int bytes)
        {
            for (int i = bytes; --i >= 0;)
            {
                at[i] = (uint8_t) (value & 0xff);
                value >>= 8;
            }
        }

        // One face of a collection as a font file of its own, built from its tables: the framework
        // reads only the first face of the bytes it is given.
        juce::MemoryBlock singleFaceFile (FT_Face face)
        {
            FT_ULong count = 0;

            if (FT_Sfnt_Table_Info (face, 0, nullptr, &count) != 0 || count == 0 || count > 256)
                return {};

            std::vector<std::pair<FT_ULong, FT_ULong>> tables; // tag, length

            for (FT_UInt i = 0; i < (FT_UInt) count; ++i)
            {
                FT_ULong tag = 0, length = 0;

                if (FT_Sfnt_Table_Info (face, i, &tag, &length) != 0)
                    return {};

                tables.emplace_back (tag, length);
            }

            std::sort (tables.begin(), tables.end());

            const auto headerBytes = (uint64_t) 12 + 16 * (uint64_t) tables.size();
            auto total = headerBytes;

            for (const auto& table : tables)
                total += (table.second + 3) & ~(FT_ULong) 3;

            if (total > (uint64_t) FallbackFonts::maxFontFileBytes)
                return {};

            juce::MemoryBlock file ((size_t) total, true);
            auto* bytes = static_cast<uint8_t*> (file.getData());

            const auto isCff = std::any_of (tables.begin(), tables.end(),
                                            [] (const auto& t) {
                                                return t.first == FT_MAKE_TAG ('C', 'F', 'F', ' ')
                                                       || t.first == FT_MAKE_TAG ('C', 'F', 'F', '2');
                                            });
            const auto n = (uint32_t) tables.size();
            uint32_t powerOfTwo = 1, log2 = 0;

            while (powerOfTwo * 2 <= n)
            {
                powerOfTwo *= 2;
                ++log2;
            }

            putBigEndian (bytes, isCff ? FT_MAKE_TAG ('O', 'T', 'T', 'O') : 0x00010000u, 4);
            putBigEndian (bytes + 4, n, 2);
            putBigEndian (bytes + 6, powerOfTwo * 16, 2);
            putBigEndian (bytes + 8, log2, 2);
            putBigEndian (bytes + 10, n * 16 - powerOfTwo * 16, 2);

            auto offset = headerBytes;

            for (size_t i = 0; i < tables.size(); ++i)
            {
                auto length = tables[i].second;

                if (length > 0 && FT_Load_Sfnt_Table (face, tables[i].first, 0, bytes + offset, &length) != 0)
                    return {};

                auto* entry = bytes + 12 + 16 * i;
                putBigEndian (entry, (uint32_t) tables[i].first, 4);
                putBigEndian (entry + 8, (uint32_t) offset, 4);
                putBigEndian (entry + 12, (uint32_t) length, 4);
                offset += (tables[i].second + 3) & ~(FT_ULong) 3;
            }

            return file;
        }
    } // namespace

    struct FallbackFonts::Impl
    {
        struct Face
        {
            juce::Typeface::Ptr typeface;
            float heightInEms;
        };

        // The system's faces in the order fontconfig prefers them for monospaced text of one weight,
        // with what they cover together.
        struct Candidates
        {
            bool sorted = false;
            FcFontSet* fonts = nullptr;
            FcCharSet* coverage = nullptr;
        };

        static constexpr int embeddedHasIt = -2;
        static constexpr int noFace = -1;
        static constexpr int maxFolderDepth = 16;
        static constexpr size_t maxFolders = 4096;
        static constexpr int maxCachedFaces = 65536;

        FT_Library library = nullptr;
        FaceHandle embedded[2];
        FcConfig* config = nullptr;
        bool configLoaded = false;
        FcFontSet* cachedFaces = nullptr;
        Candidates candidates[2];
        std::map<std::pair<std::string, int>, int> faceOfFile; // noFace when the file didn't load
        std::vector<Face> faces;
        std::unordered_map<uint64_t, int> faceOfCharacter; // by character and weight

        Impl (const void* regularData, size_t regularSize, const void* boldData, size_t boldSize)
        {
            if (FT_Init_FreeType (&library) != 0)
                library = nullptr;

            embedded[0] = openFace (library, regularData, regularSize, 0);
            embedded[1] = openFace (library, boldData, boldSize, 0);
        }

        ~Impl()
        {
            for (auto& c : candidates)
            {
                if (c.fonts != nullptr)
                    FcFontSetDestroy (c.fonts);

                if (c.coverage != nullptr)
                    FcCharSetDestroy (c.coverage);
            }

            if (cachedFaces != nullptr)
                FcFontSetDestroy (cachedFaces);

            if (config != nullptr)
                FcConfigDestroy (config);

            faces.clear();
            embedded[0].reset();
            embedded[1].reset();

            if (library != nullptr)
                FT_Done_FreeType (library);
        }

        int faceFor (juce::juce_wchar character, bool bold)
        {
            const auto key = (uint64_t) (uint32_t) character * 2 + (bold ? 1 : 0);
            const auto known = faceOfCharacter.find (key);

            if (known != faceOfCharacter.end())
                return known->second;

            auto face = noFace;

            if (embedded[bold] == nullptr || FT_Get_Char_Index (embedded[bold].get(), (FT_ULong) character) != 0)
                face = embeddedHasIt;
            else
                face = findFace (character, bold);

            faceOfCharacter.emplace (key, face);
            return face;
        }

        // Every face that fontconfig's caches list, found without opening a font file: a folder whose
        // cache is missing or stale is passed over, where fontconfig itself would open each file in it
        // (and a FIFO among them would block it).
        void addCachedFaces (const FcChar8* folder, int depth, std::set<std::string>& seen)
        {
            if (depth > maxFolderDepth || seen.size() >= maxFolders
                || ! seen.insert (reinterpret_cast<const char*> (folder)).second)
                return;

            auto* cache = FcDirCacheLoad (folder, config, nullptr);

            if (cache == nullptr)
                return;

            if (auto* set = FcCacheCopySet (cache))
            {
                for (int i = 0; i < set->nfont && cachedFaces->nfont < maxCachedFaces; ++i)
                {
                    auto* face = set->fonts[i];
                    FcChar8* file = nullptr;

                    // Only absolute paths: a relative one would be taken from wherever we run.
                    if (FcPatternGetString (face, FC_FILE, 0, &file) != FcResultMatch || file[0] != '/')
                        continue;

                    FcPatternReference (face);

                    if (! FcFontSetAdd (cachedFaces, face))
                        FcPatternDestroy (face);
                }

                FcFontSetDestroy (set);
            }

            for (int i = 0; i < FcCacheNumSubdir (cache); ++i)
                addCachedFaces (FcCacheSubdir (cache, i), depth + 1, seen);

            FcDirCacheUnload (cache);
        }

        Candidates* sortedCandidates (bool bold)
        {
            if (! configLoaded)
            {
                configLoaded = true;
                config = FcInitLoadConfig();

                if (config != nullptr)
                {
                    cachedFaces = FcFontSetCreate();
                    std::set<std::string> seen;

                    if (auto* folders = FcConfigGetFontDirs (config))
                    {
                        while (auto* folder = FcStrListNext (folders))
                            addCachedFaces (folder, 0, seen);

                        FcStrListDone (folders);
                    }
                }
            }

            auto& c = candidates[bold];

            if (config == nullptr || cachedFaces == nullptr)
                return nullptr;

            if (! c.sorted)
            {
                c.sorted = true;
                auto* pattern = FcPatternCreate();
                FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("monospace"));
                FcPatternAddInteger (pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
                FcPatternAddInteger (pattern, FC_SLANT, FC_SLANT_ROMAN);
                FcPatternAddBool (pattern, FC_SCALABLE, FcTrue);
                FcConfigSubstitute (config, pattern, FcMatchPattern);
                FcDefaultSubstitute (pattern);

                FcResult result = FcResultNoMatch;
                c.fonts = FcFontSetSort (config, &cachedFaces, 1, pattern, FcFalse, &c.coverage, &result);
                FcPatternDestroy (pattern);
            }

            return c.fonts != nullptr && c.coverage != nullptr ? &c : nullptr;
        }

        int findFace (juce::juce_wchar character, bool bold)
        {
            auto* c = sortedCandidates (bold);

            if (c == nullptr || ! FcCharSetHasChar (c->coverage, (FcChar32) character))
                return noFace;

            for (int i = 0; i < c->fonts->nfont; ++i)
            {
                auto* font = c->fonts->fonts[i];
                FcCharSet* coverage = nullptr;
                FcBool colour = FcFalse, scalable = FcFalse;
                FcChar8* file = nullptr;
                int index = 0;

                if (FcPatternGetCharSet (font, FC_CHARSET, 0, &coverage) != FcResultMatch
                    || ! FcCharSetHasChar (coverage, (FcChar32) character)
                    || FcPatternGetString (font, FC_FILE, 0, &file) != FcResultMatch
                    || FcPatternGetBool (font, FC_SCALABLE, 0, &scalable) != FcResultMatch || ! scalable)
                    continue;

                // The framework draws outlines only: a colour bitmap face would draw nothing at all.
                if (FcPatternGetBool (font, FC_COLOR, 0, &colour) == FcResultMatch && colour)
                    continue;

                FcPatternGetInteger (font, FC_INDEX, 0, &index);

                // A named instance of a variable font: only its default instance would load.
                if (index < 0 || (index >> 16) != 0)
                    continue;

                const auto face = loadFace (reinterpret_cast<const char*> (file), index);

                if (face >= 0)
                    return face;
            }

            return noFace;
        }

        int loadFace (const char* file, int index)
        {
            const auto key = std::make_pair (std::string (file), index);
            const auto known = faceOfFile.find (key);

            if (known != faceOfFile.end())
                return known->second;

            if ((int) faces.size() >= maxFaces)
                return noFace;

            auto face = noFace;
            auto data = readFontFile (file);

            if (auto ft = openFace (library, data.getData(), data.getSize(), index))
            {
                const auto ems = heightInEms (ft.get());

                if (index > 0)
                {
                    data = singleFaceFile (ft.get());
                    ft = openFace (library, data.getData(), data.getSize(), 0);
                }

                // Only bytes that open as a face go to the framework, which doesn't check.
                if (ft != nullptr)
                {
                    ft.reset();
                    faces.push_back ({ juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize()), ems });
                    face = (int) faces.size() - 1;
                }
            }

            faceOfFile.emplace (key, face);
            return face;
        }

        std::optional<juce::Font> fontFor (juce::juce_wchar character, const juce::Font& like)
        {
            const auto bold = like.isBold();
            const auto face = faceFor (character, bold);

            if (face < 0 || embedded[bold] == nullptr)
                return std::nullopt;

            const auto& f = faces[(size_t) face];
            const auto scale = f.heightInEms / heightInEms (embedded[bold].get());

            return juce::Font (f.typeface)
                .withHeight (like.getHeight() * scale)
                .withHorizontalScale (like.getHorizontalScale())
                .withExtraKerningFactor (like.getExtraKerningFactor());
        }
    };

#else

#include <vector>

namespace vorcenter
{

    struct FallbackFonts::Impl
    {
        Impl (const void*, size_t, const void*, size_t) {}

        std::optional<juce::Font> fontFor (juce::juce_wchar, const juce::Font&) { return std::nullopt; }

        std::vector<int> faces;
    };

#endif

    FallbackFonts::FallbackFonts (const void* regularData, size_t regularSize, const void* boldData, size_t boldSize)
        : impl (std::make_unique<Impl> (regularData, regularSize, boldData, boldSize))
    {}

    FallbackFonts::~FallbackFonts() = default;

    std::optional<juce::Font> FallbackFonts::fontFor (juce::juce_wchar character, const juce::Font& font)
    {
        return impl->fontFor (character, font);
    }

    int FallbackFonts::getNumLoadedFaces() const
    {
        return (int) impl->faces.size();
    }
} // namespace vorcenter
