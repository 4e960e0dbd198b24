/*
 * Checks that ResourceLibrary finds strings by number and language in a Windows DLL, and that
 * damaged bytes give no library or no string instead of a crash. The tests share the bytes of one
 * fixture DLL: layoutOf finds where its headers and string block lie, and the get and put helpers
 * read and patch little-endian fields there. Lookups on sound input run on the DLL as built and on
 * a copy that toPe32 rewrites. The hostile tests patch, cut or randomly damage a copy of the
 * bytes, then load it with fromBytes and ask for strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>

#include "platform/text/languages.h"
#include "tests/support/temp_machine.h"

namespace {

using platform::ResourceLibrary;

// Windows language identifiers, 0x0407 and 0x0409 in hexadecimal. The lookup has to compare the
// whole number: 2055 in the cases below is 0x0807, German for Switzerland, and must not be
// answered by the entry for 0x0407.
constexpr std::uint16_t kGerman = 1031;
constexpr std::uint16_t kEnglish = 1033;

// The test library built from data/strings.rc.
const std::string& testDll() {
    // Read from the host once, on the first call. The tests share these bytes, so a test that
    // patches them takes a copy first.
    static const std::string bytes = testing_support::readHostFile(TEXT_TEST_DLL);
    return bytes;
}

// The casts to unsigned char keep a byte such as 0xE4 from being widened to a negative int, and
// the top byte becomes 32 bits unsigned before its shift so that it cannot run into an int's sign
// bit. at() throws when the field would lie past the end.
std::uint32_t get32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at)) |
                                      (static_cast<unsigned char>(b.at(at + 1)) << 8) |
                                      (static_cast<unsigned char>(b.at(at + 2)) << 16)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b.at(at + 3))) << 24);
}
std::uint16_t get16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b.at(at)) |
                                      (static_cast<unsigned char>(b.at(at + 1)) << 8));
}
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.at(at + static_cast<std::size_t>(i)) = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}
void put16(std::string& b, std::size_t at, std::uint16_t v) {
    b.at(at) = static_cast<char>(v & 0xFF);
    b.at(at + 1) = static_cast<char>(v >> 8);
}

// Where things are in a PE32+ file written by the MinGW linker (the fixture's own reading, used to
// aim the corruptions below).
struct Layout {
    std::size_t fileHeader; // after "PE\0\0"
    std::size_t optional;   // optional header
    std::size_t sectionTable;
    std::size_t rsrcHeader; // the .rsrc section header
    std::size_t rsrc;       // file offset of the resource directory
    std::uint32_t rsrcVa;
    std::size_t blockEntry; // type 6 -> block 1 entry
    std::size_t leafEntry;  // block 1 -> first language entry
    std::size_t dataEntry;  // that entry's data entry
    std::size_t block;      // file offset of the string block 0..15
};

// Follows the first entry at each of the three resource levels (type, block, language) without
// looking at its number. It thus relies on the undamaged fixture, where the string table is the
// first type and block 1 its first block.
Layout layoutOf(const std::string& dll) {
    Layout l{};
    l.fileHeader = get32(dll, 0x3C) + 4;
    l.optional = l.fileHeader + 20;
    l.sectionTable = l.optional + get16(dll, l.fileHeader + 16);
    for (std::size_t i = 0; i < get16(dll, l.fileHeader + 2); ++i) {
        const std::size_t header = l.sectionTable + i * 40;
        if (dll.compare(header, 5, ".rsrc") == 0) {
            l.rsrcHeader = header;
            l.rsrcVa = get32(dll, header + 12);
            l.rsrc = get32(dll, header + 20);
        }
    }
    const std::size_t types = l.rsrc;
    // A directory has a 16-byte header followed by 8-byte entries of number and offset, so the
    // first entry's offset stands at 16 + 4 = 20. The top bit marks a subdirectory and is masked
    // off; what remains counts from the start of the section.
    const std::size_t blocks = l.rsrc + (get32(dll, types + 20) & 0x7FFFFFFF);
    l.blockEntry = blocks + 16;
    const std::size_t langs = l.rsrc + (get32(dll, l.blockEntry + 4) & 0x7FFFFFFF);
    l.leafEntry = langs + 16;
    l.dataEntry = l.rsrc + get32(dll, l.leafEntry + 4);
    // From image address to file offset. With a data address of 0x5100, a section address of
    // 0x5000 and section data at 0x1C00, the block is at 0x100 + 0x1C00 = 0x1D00.
    l.block = get32(dll, l.dataEntry) - l.rsrcVa + l.rsrc;
    return l;
}

// The same library with a PE32 optional header (as a 32-bit linker writes it).
std::string toPe32(const std::string& pe64) {
    const Layout l = layoutOf(pe64);
    const std::uint16_t sections = get16(pe64, l.fileHeader + 2);
    // 96 bytes of fixed fields and 16 directories of 8 bytes each make 224. PE32+ has 112 bytes of
    // fixed fields, so the new header is 16 bytes shorter.
    std::string optional(224, '\0');
    optional.replace(0, 24, pe64, l.optional, 24);       // magic .. base of code
    // Offsets 32 to 71 agree in both formats: PE32 fills 24 to 31 with two 32-bit fields, base of
    // data and image base, where PE32+ has one 64-bit image base. Base of data stays zero here.
    optional.replace(32, 40, pe64, l.optional + 32, 40); // section alignment .. DLL characteristics
    put16(optional, 0, 0x10B);
    put32(optional, 28, 0x10000000); // image base
    for (int i = 0; i < 4; ++i) {    // stack and heap sizes
        put32(optional, 72 + 4 * static_cast<std::size_t>(i),
              get32(pe64, l.optional + 72 + 8 * static_cast<std::size_t>(i)));
    }
    optional.replace(88, 8 + 16 * 8, pe64, l.optional + 104, 8 + 16 * 8); // loader flags, directories
    std::string pe32 = pe64.substr(0, l.optional) + optional + pe64.substr(l.sectionTable, sections * 40u);
    // The section table now starts earlier by the bytes saved in the optional header. Padding up
    // to its old end keeps the section data at the file offsets that the section headers name, so
    // no section header needs changing.
    pe32.resize(l.sectionTable + sections * 40u, '\0');
    pe32 += pe64.substr(pe32.size());
    put16(pe32, l.fileHeader, 0x14C); // i386
    put16(pe32, l.fileHeader + 16, 224);
    return pe32;
}

// A failed load is recorded with EXPECT, because ASSERT returns without a value and does not
// compile in a function with a result. Callers check for null themselves before they use the
// library.
std::unique_ptr<ResourceLibrary> library() {
    auto lib = ResourceLibrary::fromBytes(testDll());
    EXPECT_NE(lib, nullptr);
    return lib;
}

// ---- Strings by number and language ---------------------------------------------------------------

struct StringCase {
    // Strings are stored in blocks of 16: number 40 is in block 40 / 16 + 1 = 3 at place 40 % 16 =
    // 8, and 65535 is the last place of block 4096.
    std::uint32_t id;
    std::optional<std::uint16_t> language;
    std::optional<std::string> expected;
};

class StringTable : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringTable, FindsTheStringOfThatNumberAndLanguage) {
    const auto& c = GetParam();
    const auto lib = library();
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->string(c.id, c.language), c.expected) << c.id;
    const auto lib32 = ResourceLibrary::fromBytes(toPe32(testDll()));
    ASSERT_NE(lib32, nullptr) << "as PE32";
    EXPECT_EQ(lib32->string(c.id, c.language), c.expected) << c.id << " as PE32";
}

// 65536 guards against cutting the number to 16 bits: it would then come out as 0 and answer
// "Null". Number 300 shows that asking without a language still finds a text that has no German
// form, while asking for German does not fall back to English.
INSTANTIATE_TEST_SUITE_P(
    ResourceLibrary, StringTable,
    ::testing::Values(StringCase{0, {}, "Null"}, StringCase{1, {}, "Eins"},
                      StringCase{5, {}, "Grüße aus Köln – „zitiert“ 5 €"},
                      StringCase{15, {}, "Letzte des ersten Blocks"},
                      StringCase{16, {}, "Erste des zweiten Blocks"}, StringCase{40, {}, "Größe"},
                      StringCase{42, {}, "  mit Leerzeichen  "}, StringCase{200, {}, "Ein Smiley: 😀"},
                      StringCase{65535, {}, "Höchste Nummer"},
                      // Languages: block 0..15 exists in both; without a language the first (German) answers.
                      StringCase{1, kGerman, "Eins"}, StringCase{1, kEnglish, "One"},
                      StringCase{300, {}, "Only in English"}, StringCase{300, kEnglish, "Only in English"},
                      StringCase{300, kGerman, std::nullopt}, StringCase{5, kEnglish, std::nullopt},
                      StringCase{5, 2055, std::nullopt},
                      // Numbers without a string: in a block that exists, empty, in no block at all.
                      StringCase{2, {}, std::nullopt}, StringCase{17, {}, std::nullopt},
                      StringCase{41, {}, std::nullopt}, StringCase{1000, {}, std::nullopt},
                      StringCase{65534, {}, std::nullopt}, StringCase{65536, {}, std::nullopt},
                      StringCase{0xFFFFFFFF, {}, std::nullopt}));

TEST(ResourceLibrary, Utf16FormCountsUtf16Characters) {
    const auto lib = library();
    ASSERT_NE(lib, nullptr);
    const auto text = lib->stringUtf16(200);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 14u); // "Ein Smiley: " and a surrogate pair
    EXPECT_EQ(lib->stringUtf16(41), std::nullopt);
}

TEST(ResourceLibrary, LoadsFromAFileAndRefusesWhatIsNoResourceLibrary) {
    const testing_support::TempDir dir;
    testing_support::writeHostFile(dir / "Ravenhold_DEU.dll", testDll());
    const auto lib = ResourceLibrary::load(dir / "Ravenhold_DEU.dll");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->string(40), "Größe");

    EXPECT_EQ(ResourceLibrary::load(dir / "missing.dll"), nullptr);
    EXPECT_EQ(ResourceLibrary::load(dir.path()), nullptr); // a folder
    // The text starts with the right two letters but is 32 bytes long, so it ends before the field
    // at 0x3C can be read.
    testing_support::writeHostFile(dir / "text.dll", "MZ but nothing else of a PE file");
    EXPECT_EQ(ResourceLibrary::load(dir / "text.dll"), nullptr);
    testing_support::writeHostFile(dir / "empty.dll", "");
    EXPECT_EQ(ResourceLibrary::load(dir / "empty.dll"), nullptr);
}

// ---- Hostile files ---------------------------------------------------------------------------------

struct Corruption {
    const char* name;
    std::function<void(std::string&, const Layout&)> apply;
    bool loads;                         // whether the file still counts as a resource library
    std::optional<std::string> string5; // what string 5 then reads
};

class HostileFile : public ::testing::TestWithParam<Corruption> {};

TEST_P(HostileFile, GivesNoStringInsteadOfCrashing) {
    std::string dll = testDll();
    // Taken before the damage, since layoutOf would follow the damaged offsets and could throw
    // from at().
    const Layout layout = layoutOf(dll);
    GetParam().apply(dll, layout);
    const auto lib = ResourceLibrary::fromBytes(dll);
    ASSERT_EQ(lib != nullptr, GetParam().loads);
    if (lib) {
        EXPECT_EQ(lib->string(5), GetParam().string5);
        for (std::uint32_t id : {0u, 1u, 16u, 40u, 65535u}) {
            (void)lib->string(id);
            (void)lib->string(id, kGerman);
        }
    }
}

const std::optional<std::string> kString5 = "Grüße aus Köln – „zitiert“ 5 €";

// The cases with loads false damage what leads to the resource section. Those with true damage the
// tree inside it or the section's size, which may cost strings but not the library. In PE32+ the
// directories start at offset 112 and the resource one is the third, hence 112 + 16. BlockCutShort
// leaves 20 bytes, which "Null" and "Eins" fill at 2 + 4 * 2 = 10 bytes each, so string 5 is out
// of reach.
INSTANTIATE_TEST_SUITE_P(
    ResourceLibrary, HostileFile,
    ::testing::Values(
        Corruption{"NoMz", [](std::string& b, const Layout&) { b[0] = 'X'; }, false, {}},
        Corruption{"PeOffsetHuge", [](std::string& b, const Layout&) { put32(b, 0x3C, 0xFFFFFFFF); }, false, {}},
        Corruption{"PeOffsetAtEnd",
                   [](std::string& b, const Layout&) { put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 2)); },
                   false,
                   {}},
        Corruption{"NoPeSignature", [](std::string& b, const Layout& l) { b[l.fileHeader - 2] = 'X'; }, false, {}},
        Corruption{"UnknownMagic", [](std::string& b, const Layout& l) { put16(b, l.optional, 0x107); }, false, {}},
        Corruption{"TooFewDirectories",
                   [](std::string& b, const Layout& l) { put32(b, l.optional + 108, 2); },
                   false,
                   {}},
        Corruption{"OptionalHeaderTooShort",
                   [](std::string& b, const Layout& l) { put16(b, l.fileHeader + 16, 112 + 16); },
                   false,
                   {}},
        Corruption{"OptionalHeaderHuge",
                   [](std::string& b, const Layout& l) { put16(b, l.fileHeader + 16, 0xFFFF); },
                   false,
                   {}},
        Corruption{"SectionCountHuge",
                   [](std::string& b, const Layout& l) { put16(b, l.fileHeader + 2, 0xFFFF); },
                   false,
                   {}},
        Corruption{"NoResourceDirectory",
                   [](std::string& b, const Layout& l) { put32(b, l.optional + 112 + 16, 0); },
                   false,
                   {}},
        Corruption{"ResourceOutsideSections",
                   [](std::string& b, const Layout& l) { put32(b, l.optional + 112 + 16, 0x7FFFFFF0); },
                   false,
                   {}},
        Corruption{"SectionDataBeyondFile",
                   [](std::string& b, const Layout& l) { put32(b, l.rsrcHeader + 20, 0xFFFFFF00); },
                   false,
                   {}},
        // A section that claims more data than the file holds: what is inside the file still reads.
        Corruption{"SectionSizeHuge",
                   [](std::string& b, const Layout& l) { put32(b, l.rsrcHeader + 16, 0xFFFFFFFF); },
                   true,
                   kString5},
        Corruption{"NoStringTableType", [](std::string& b, const Layout& l) { put32(b, l.rsrc + 16, 7); }, true, {}},
        Corruption{"TypeEntryNotADirectory",
                   [](std::string& b, const Layout& l) { put32(b, l.rsrc + 20, get32(b, l.rsrc + 20) & 0x7FFFFFFF); },
                   true,
                   {}},
        Corruption{"EntryCountsHuge",
                   [](std::string& b, const Layout& l) {
                       // Type 7 is not the type looked for, so the search cannot stop at the first
                       // entry. The two counts, of named and of numbered entries, then claim 2 *
                       // 65535 entries of 8 bytes, about a megabyte, and the search has to end
                       // with the section instead.
                       put32(b, l.rsrc + 16, 7);
                       put16(b, l.rsrc + 12, 0xFFFF);
                       put16(b, l.rsrc + 14, 0xFFFF);
                   },
                   true,
                   {}},
        Corruption{"BlockPointsBackAtTheRoot",
                   [](std::string& b, const Layout& l) { put32(b, l.blockEntry + 4, 0x80000000); },
                   true,
                   {}},
        Corruption{"SubdirectoryBeyondSection",
                   [](std::string& b, const Layout& l) { put32(b, l.blockEntry + 4, 0xFFFFFFFF); },
                   true,
                   {}},
        Corruption{"LanguageEntryIsADirectory",
                   [](std::string& b, const Layout& l) { put32(b, l.leafEntry + 4, 0x80000000); },
                   true,
                   {}},
        Corruption{"DataEntryBeyondSection",
                   [](std::string& b, const Layout& l) { put32(b, l.leafEntry + 4, 0x7FFFFFF0); },
                   true,
                   {}},
        Corruption{"DataSizeHuge", [](std::string& b, const Layout& l) { put32(b, l.dataEntry + 4, 0xFFFFFFFF); },
                   true,
                   {}},
        Corruption{"DataAddressWraps",
                   [](std::string& b, const Layout& l) { put32(b, l.dataEntry, 0xFFFFFFF0); },
                   true,
                   {}},
        Corruption{"DataInTheHeaders", [](std::string& b, const Layout& l) { put32(b, l.dataEntry, 0); }, true, {}},
        Corruption{"StringLengthBeyondBlock",
                   [](std::string& b, const Layout& l) { put16(b, l.block, 0xFFFF); },
                   true,
                   {}},
        Corruption{"BlockCutShort",
                   [](std::string& b, const Layout& l) { put32(b, l.dataEntry + 4, 20); },
                   true,
                   {}},
        Corruption{"LoneSurrogateInText",
                   [](std::string& b, const Layout& l) {
                       // String 0 "Null" -> its first character a lone high surrogate.
                       put16(b, l.block + 2, 0xD800);
                   },
                   true,
                   kString5}),
    [](const ::testing::TestParamInfo<Corruption>& p) { return std::string(p.param.name); });

TEST(ResourceLibrary, LoneSurrogateReadsAsReplacementCharacter) {
    std::string dll = testDll();
    // Offset 2 is past the length word of string 0, so the text becomes D800, u, l, l: the
    // unpaired half turns into one U+FFFD and the characters after it survive.
    put16(dll, layoutOf(dll).block + 2, 0xD800);
    const auto lib = ResourceLibrary::fromBytes(dll);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(lib->string(0), "\uFFFDull");
}

// Every read of a looked-up string must stay inside the file: at each length the file is cut to,
// strings either read whole or not at all.
TEST(ResourceLibrary, FileCutAtEveryLengthNeverCrashes) {
    const std::string& dll = testDll();
    const std::uint32_t ids[] = {0, 1, 5, 15, 16, 40, 200, 300, 65535};
    const auto whole = library();
    ASSERT_NE(whole, nullptr);
    for (std::size_t length = 0; length <= dll.size(); ++length) {
        const auto lib = ResourceLibrary::fromBytes(dll.substr(0, length));
        if (!lib) {
            continue;
        }
        for (std::uint32_t id : ids) {
            const auto text = lib->string(id);
            // No text is a fair answer for a cut file; a shortened or different text is not.
            if (text) {
                EXPECT_EQ(text, whole->string(id)) << "cut at " << length << ", string " << id;
            }
        }
    }
}

TEST(ResourceLibrary, RandomlyDamagedFilesNeverCrash) {
    const std::string& dll = testDll();
    const Layout layout = layoutOf(dll);
    // A fixed seed, so that a failing round comes up again on the next run.
    std::mt19937 random(20081203);
    // Damage lands in the headers and the resource section, where the reader looks.
    std::uniform_int_distribution<std::size_t> headerByte(0, layout.sectionTable + 3 * 40);
    std::uniform_int_distribution<std::size_t> resourceByte(layout.rsrc, dll.size() - 4);
    // Limits for counts, sizes and offsets, with and without the top bit that marks a
    // subdirectory; 0x80000018 is such a mark with offset 24.
    const std::uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x80000018, 0xFFFF, 16};
    for (int round = 0; round < 20000; ++round) {
        std::string damaged = dll;
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) {
            const std::size_t at = (random() % 2 == 0) ? headerByte(random) : resourceByte(random);
            // One flipped bit, one random byte or one extreme 32-bit value. The changes of a round
            // add up in the same copy.
            switch (random() % 3) {
            case 0:
                damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8)));
                break;
            case 1:
                damaged[at] = static_cast<char>(random() & 0xFF);
                break;
            default:
                if (at + 4 <= damaged.size()) {
                    put32(damaged, at, extremes[random() % std::size(extremes)]);
                }
                break;
            }
        }
        const auto lib = ResourceLibrary::fromBytes(damaged);
        if (!lib) {
            continue;
        }
        for (std::uint32_t id : {0u, 1u, 5u, 16u, 200u, 300u, 65535u}) {
            (void)lib->string(id);
            (void)lib->string(id, kEnglish);
        }
    }
}

} // namespace
