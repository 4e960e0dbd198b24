// Export and import in the registry editor's format.

#include <gtest/gtest.h>

#include "platform/core/error.h"
#include "platform/registry/reg_file.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_test_support.h"
#include "tests/support/temp_machine.h"

namespace {

using platform::RegFileError;
using platform::Registry;
using platform::RegType;
using platform::RegValue;
using Bytes = std::vector<std::uint8_t>;

// Pairs any type number with any bytes, with no conversion and no terminator added. That allows
// values the RegValue helpers do not build, such as a type 4 value of two bytes.
RegValue raw(std::string name, std::uint32_t type, Bytes data) {
    RegValue v;
    v.name = std::move(name);
    v.type = type;
    v.data = std::move(data);
    return v;
}

// Neighbouring bytes differ, so a byte lost or swapped at a line break shows up in a comparison.
// The values run from 0 to n - 1 and would start again at 0 after 255.
Bytes sequence(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) {
        b.push_back(static_cast<std::uint8_t>(i));
    }
    return b;
}

// The branch that data/expected_export.txt shows, built through the registry's interface. Keys and
// values are created in an order different from the export's where the export orders them itself.
void buildTarnwick(Registry& r) {
    const std::string key = "SOFTWARE\\Tarnwick";
    r.createKey(key);
    // Out of alphabetical order on purpose, with an underscore and mixed letter case, so that the
    // export's own ordering is put to the test.
    for (auto sub : {"b", "A", "ab", "a_b"}) {
        r.createKey(key + "\\" + sub);
    }
    // "a" finds the existing key "A", so Deep goes below it and the first spelling stays. The next
    // line reaches the same key as "A".
    r.createKey(key + "\\a\\Deep");
    r.setValue(key + "\\A\\Deep", RegValue::dword("x", 1));
    r.setValue(key, RegValue::string("Version", "4.0(4.291)"));
    r.setValue(key, RegValue::string("", "Kovra"));
    r.setValue(key, RegValue::string("Escapes", "a \"quoted\" C:\\dir\\"));
    // A quote and a backslash inside a name, which need escaping just as they do in data.
    r.setValue(key, RegValue::string("Quote\"Name\\", "x"));
    r.setValue(key, RegValue::dword("Flags", 42));
    r.setValue(key, RegValue::string("Café", "Grüße"));
    r.setValue(key, RegValue::binary("ShellState",
                                     {0x24, 0, 0, 0, 0x37, 0xa8, 0,    0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0,
                                      0,    0, 1, 0, 0,    0,    0x13, 0, 0, 0, 0, 0, 0, 0, 0x72, 0, 0, 0}));
    r.setValue(key, RegValue::string("Path", "%SystemRoot%\\system32", RegType::ExpandSz));
    r.setValue(key, RegValue::binary("Blob", sequence(60)));
    // The line break separates two strings of the list. In the value named Line, an ordinary
    // string, it is part of the text.
    r.setValue(key, RegValue::string("List", "a\nb", RegType::MultiSz));
    r.setValue(key, raw("Big", 11, {8, 7, 6, 5, 4, 3, 2, 1}));
    r.setValue(key, raw("None", 0, {}));
    r.setValue(key, raw("Odd", 0x12345, {1}));
    r.setValue(key, RegValue::binary("Empty", {}));
    // Marked as a dword but two bytes long, so there is no full number to show and the bytes
    // themselves have to survive.
    r.setValue(key, raw("Short", 4, {1, 2}));
    r.setValue(key, RegValue::string("Line", "a\nb"));
}

// A missing branch turns into a readable word, so a comparison fails with a clear message instead
// of reading an empty optional. Otherwise the result is the complete file as bytes, in UTF-16LE.
std::string exported(Registry& r, std::string_view key) {
    auto text = platform::exportRegBranch(r, key);
    return text ? platform::toUtf16leFile(*text) : std::string("(missing)");
}

TEST(RegExport, WritesTheBranchAsTheWindowsRegistryEditorDoes) {
    auto r = platform::makeMemoryRegistry();
    buildTarnwick(*r);
    // A sibling of the exported branch; its appearance in the output would break the comparison.
    r->createKey("SOFTWARE\\Other"); // not part of the branch
    const std::string expected =
        registry_test::asUtf16leCrLf(registry_test::readDataFile("expected_export.txt"));
    // The key as asked for in any letter case is shown as it was created.
    EXPECT_EQ(exported(*r, "software\\TARNWICK\\"), expected);
    // The raw start of the file: byte-order mark, UTF-16LE, CR LF and the empty line.
    EXPECT_EQ(expected.substr(0, 8), std::string("\xFF\xFEW\0i\0n\0", 8));
    // The helper puts a two-byte mark in front of whatever it converts. It is cut off here because
    // this fragment has to be found in the middle of the text.
    std::string headerEnd = registry_test::asUtf16leCrLf("5.00\n\n[").substr(2);
    EXPECT_NE(expected.find(headerEnd), std::string::npos);
}

TEST(RegExport, MissingOrInvalidBranchGivesNothing) {
    auto r = platform::makeMemoryRegistry();
    buildTarnwick(*r);
    // The first two are well-formed but do not exist. The others are malformed, with a leading
    // backslash and an empty level. createKey() raises an error for such names, but an export
    // answers with an empty optional in all four cases.
    for (auto key : {"SOFTWARE\\Halvex Systems, Inc.\\Halvex TSP", "SOFTWARE\\Tarnwick\\A\\Deep\\X",
                     "\\SOFTWARE", "SOFTWARE\\\\Tarnwick"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(platform::exportRegBranch(*r, key).has_value());
    }
}

TEST(RegExport, WholeHiveStartsWithTheRootKey) {
    auto r = platform::makeMemoryRegistry();
    r->createKey("A");
    // The empty key stands for the root, which gets a section of its own before its subkeys even
    // though it holds no values.
    EXPECT_EQ(*platform::exportRegBranch(*r, ""),
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE]\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\r\n");
}

TEST(RegExport, HexLinesWrapWhereTheRegistryEditorWrapsThem) {
    // Each comma-ended byte adds three characters; the line is broken as soon as it reaches 77.
    struct Case {
        std::string name;
        int bytes;
        // How many bytes each line of the output must carry, first line first; the sum equals the
        // bytes member.
        std::vector<std::size_t> bytesPerLine;
    };
    const std::vector<Case> cases = {
        {"", 23, {23}},                    // "@=hex:" + 23 bytes: 6 + 22*3 + 2 = 74, no break
        {"", 24, {24}},                    // the last byte never breaks: 6 + 23*3 = 75
        {"", 25, {24, 1}},                 // 6 + 24*3 = 78 >= 77
        {"n", 24, {23, 1}},                // "\"n\"=hex:" = 8; 8 + 23*3 = 77
        {std::string(80, 'x'), 3, {1, 2}}, // a name longer than a line: a break after every byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.bytes));
        // The text ends with CR LF like each of its lines, which the loop below relies on to find
        // the end of the last one.
        std::string text = platform::formatRegValue(RegValue::binary(c.name, sequence(c.bytes)));
        std::vector<std::size_t> perLine;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            std::string line = text.substr(start, end - start);
            // A normal line stays within 80: 6 characters of prefix, 24 bytes of three characters
            // each and the backslash make 79. The name of 80 characters passes that limit by
            // itself, so its lines get a wider one.
            EXPECT_LE(line.size(), c.name.size() < 60 ? 80u : 200u) << line;
            std::size_t colon = line.find("hex:");
            // Only the first line has the "hex:" prefix. The others begin with two spaces, which
            // are skipped.
            std::string data = colon == std::string::npos ? line.substr(2) : line.substr(colon + 4);
            // One formula fits both kinds of line. A continued line of n bytes has 3n characters
            // and a backslash, and a last line has 3n - 1 because no comma follows. Adding one and
            // dividing by 3 gives n each time: 24 bytes are 73 characters and 74 / 3 is 24, while
            // a single last byte is 2 characters and 3 / 3 is 1.
            perLine.push_back((data.size() + 1) / 3);
            start = end + 2;
        }
        EXPECT_EQ(perLine, c.bytesPerLine) << text;
    }
}

TEST(RegImport, VersionFiveExportIntoAnEmptyHiveEqualsTheSource) {
    testing_support::TempDir dir;
    auto source = platform::makeMemoryRegistry();
    buildTarnwick(*source);
    // The target is a hive on disk, so the imported branch passes through the hive's own text as
    // well before it is exported again.
    auto hive = platform::makeHiveRegistry(dir / "hive.reg", 1252);
    const std::string file = registry_test::asUtf16leCrLf(registry_test::readDataFile("expected_export.txt"));
    platform::applyRegFile(*hive, platform::parseRegFile(file, 1252));
    // Exporting what was just imported must give the same bytes, so nothing may be lost, added or
    // reordered on the way.
    EXPECT_EQ(exported(*hive, "SOFTWARE\\Tarnwick"), file);
    // Every value exactly as in the source (the export shows default values first, so compare values too).
    for (std::string key : {"SOFTWARE\\Tarnwick", "SOFTWARE\\Tarnwick\\A\\Deep"}) {
        for (const auto& v : source->values(key)) {
            SCOPED_TRACE(v.name);
            auto back = hive->value(key, v.name);
            // Stops before the optional is read, should a value be missing.
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(back->type, v.type);
            EXPECT_EQ(back->data, v.data);
        }
    }
}

TEST(RegImport, ExportImportRoundTripOfUnusualValues) {
    auto source = platform::makeMemoryRegistry();
    source->createKey("K\\Ünïcødé [brackets] \"quoted\"");
    const std::string key = "K\\Ünïcødé [brackets] \"quoted\"";
    // Each of these could be mistaken for something else in the text: an empty default value, a
    // value really named @ beside it, strings without a terminator or with half a character, a
    // zero inside a string, and the largest type number. The names and texts also use characters
    // that have a meaning in the format.
    for (const auto& v :
         {RegValue::string("", ""), RegValue::string("@", "at"), raw("no zero", 1, {'a', 0}),
          raw("odd", 1, {'a'}), raw("zero inside", 1, {'a', 0, 0, 0, 'b', 0, 0, 0}),
          RegValue::string("emoji 😀", "😀 \\\" ; = [x]"), raw("max", 0xFFFFFFFF, sequence(100)),
          RegValue::string("crlf", "a\r\nb", RegType::ExpandSz)}) {
        source->setValue(key, v);
    }
    auto text = platform::exportRegBranch(*source, "K");
    ASSERT_TRUE(text.has_value());
    auto target = platform::makeMemoryRegistry();
    // Both conversions are included: the text is turned into UTF-16LE and then parsed from those
    // bytes.
    platform::applyRegFile(*target, platform::parseRegFile(platform::toUtf16leFile(*text), 1252));
    // K is the only branch in the source and the target began empty, so the dumps compare the
    // complete registries.
    EXPECT_EQ(registry_test::dump(*target), registry_test::dump(*source));
}

TEST(RegImport, Regedit4FileInTheAnsiCodePageEqualsTheSource) {
    // Built through the interface as the yardstick; the file must import to exactly this.
    auto expected = platform::makeMemoryRegistry();
    expected->createKey("SOFTWARE\\Tarnwick\\Sub");
    const std::string key = "SOFTWARE\\Tarnwick";
    expected->setValue(key, RegValue::string("", "Kovra"));
    expected->setValue(key, RegValue::string("Café", "Grüße"));
    expected->setValue(key, RegValue::string("Path", "%SystemRoot%\\é", RegType::ExpandSz));
    expected->setValue(key, RegValue::string("List", "a\né", RegType::MultiSz));
    expected->setValue(key, RegValue::dword("Flags", 42));
    expected->setValue(key, RegValue::binary("Blob", {1, 2}));
    expected->setValue(key + "\\Sub", RegValue::string("Esc", "C:\\dir \"x\""));

    auto imported = platform::makeMemoryRegistry();
    // Version 4 files hold text in an ANSI code page, so the parser needs the 1252 to read letters
    // such as é. The result is the same UTF-16 data that a version 5 file gives, which is what the
    // dumps compare.
    auto file = platform::parseRegFile(registry_test::readDataFile("regedit4_cp1252.reg"), 1252);
    EXPECT_EQ(file.version, 4);
    platform::applyRegFile(*imported, file);
    EXPECT_EQ(registry_test::dump(*imported), registry_test::dump(*expected));
}

TEST(RegImport, DeletesKeysAndValues) {
    auto r = platform::makeMemoryRegistry();
    r->createKey("A\\Gone\\Below");
    r->createKey("A\\Kept");
    r->setValue("A\\Kept", RegValue::dword("old", 1));
    r->setValue("A\\Kept", RegValue::dword("stays", 1));
    // A minus before the root deletes a whole branch, and a value line below such a heading is
    // skipped. A minus after the equals sign deletes one value. Both ignore letter case, and both
    // accept a target that does not exist, whereas deleteKey() and deleteValue() raise Error 2 for
    // it.
    const std::string file = "Windows Registry Editor Version 5.00\n\n"
                             "[-HKEY_LOCAL_MACHINE\\a\\gone]\n"
                             "\"ignored\"=dword:1\n\n"
                             "[-HKEY_LOCAL_MACHINE\\A\\Never There]\n\n"
                             "[HKEY_LOCAL_MACHINE\\A\\Kept]\n"
                             "\"OLD\"=-\n"
                             "\"never there\"=-\n"
                             "\"new\" = hex(B):01 ,\\\n"
                             "   02\n";
    platform::applyRegFile(*r, platform::parseRegFile(file, 1252));
    EXPECT_EQ(r->subKeys("A"), std::vector<std::string>{"Kept"});
    auto values = r->values("A\\Kept");
    // Of the two values from before, "old" went by way of "OLD" and "stays" was not mentioned. The
    // new one follows at the end, since values keep their order of creation.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "stays");
    EXPECT_EQ(values[1].name, "new");
    // The B in hex(B) is a hexadecimal type number, 11. The blank before the comma and the
    // continued line do not disturb the data.
    EXPECT_EQ(values[1].type, 11u);
    EXPECT_EQ(values[1].data, (Bytes{1, 2}));
}

TEST(RegImport, MalformedFileChangesNothing) {
    testing_support::TempDir dir;
    auto hive = platform::makeHiveRegistry(dir / "hive.reg", 1252);
    hive->createKey("A");
    // Taken after the key was saved, so there is a real file to compare with at the end.
    const std::string before = testing_support::readHostFile(dir / "hive.reg");
    const std::vector<std::pair<std::string, int>> cases = {
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:1\n\n\"b\"=hex:xyz\n",
         5},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n[HKEY_CURRENT_USER\\Software]\n", 3},
        {"REGEDIT5\n[HKEY_LOCAL_MACHINE\\A]\n", 1},
        {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"a\rb\"=dword:1\n", 3},
        {"", 1},
    };
    for (const auto& [text, line] : cases) {
        SCOPED_TRACE(text);
        try {
            // The text is parsed as an argument, so an error raised there comes before
            // applyRegFile() has begun and the hive has not been touched.
            platform::applyRegFile(*hive, platform::parseRegFile(text, 1252));
            ADD_FAILURE() << "accepted";
        } catch (const RegFileError& e) {
            EXPECT_EQ(e.line(), line);
        }
    }
    EXPECT_EQ(testing_support::readHostFile(dir / "hive.reg"), before);
}

} // namespace

// Whatever a file imports, its export imports to the same registry, in UTF-8 and in UTF-16LE:
// damaged text in a file cannot make an export that reads back as something else.
TEST(RegImport, DamagedFileImportsAsItsExportReadsBack) {
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    // The bytes fail as UTF-8 in different ways: continuation bytes without a start, a start byte
    // followed by a bracket, and a three-byte character that stops after two. They stand in a
    // value name, a key name and the data.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"malformed UTF-8 in a value name", header + "[HKEY_LOCAL_MACHINE\\A]\r\n\"C\x91\x99gur\"=\"x\"\r\n"},
        {"malformed UTF-8 in a key name", header + "[HKEY_LOCAL_MACHINE\\A\xC3]\r\n@=\"x\"\r\n"},
        {"malformed UTF-8 after a byte-order mark",
         "\xEF\xBB\xBF" + header + "[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=\"\xE2\x82\"\r\n"},
    };
    for (const auto& [what, file] : cases) {
        SCOPED_TRACE(what);
        auto imported = platform::makeMemoryRegistry();
        platform::applyRegFile(*imported, platform::parseRegFile(file, 1252));
        const std::optional<std::string> text = platform::exportRegBranch(*imported, "");
        ASSERT_TRUE(text.has_value());
        // The same export is read back once as the UTF-8 text it was returned as, and once as the
        // UTF-16LE file made from it. The parser gets no hint which of the two it is given.
        for (const std::string& stored : {*text, platform::toUtf16leFile(*text)}) {
            auto again = platform::makeMemoryRegistry();
            platform::applyRegFile(*again, platform::parseRegFile(stored, 1252));
            // The comparison is with the first import, not with the damaged text. Reading damaged
            // bytes may alter them once, but from then on the content has to stay the same.
            EXPECT_EQ(registry_test::dump(*again), registry_test::dump(*imported));
        }
    }
}
