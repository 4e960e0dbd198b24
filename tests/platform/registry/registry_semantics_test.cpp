// What every registry does, whatever keeps it: run against the memory registry, the hive, and a hive
// opened afresh for every call (so that every value has gone through the file and back).

#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "platform/core/error.h"
#include "platform/registry/registry.h"
#include "tests/platform/registry/registry_test_support.h"
#include "tests/support/temp_machine.h"

namespace {

using platform::Error;
using platform::Registry;
using platform::RegType;
using platform::RegValue;
using Bytes = std::vector<std::uint8_t>;

// A hive opened afresh for every call.
class ReopeningHive : public Registry {
public:
    // Only the path is kept. The first call opens the hive, so the object can exist before the
    // file does.
    explicit ReopeningHive(std::filesystem::path file) : file_(std::move(file)) {}
    bool keyExists(std::string_view k) override { return open()->keyExists(k); }
    void createKey(std::string_view k) override { open()->createKey(k); }
    void deleteKey(std::string_view k) override { open()->deleteKey(k); }
    std::vector<std::string> subKeys(std::string_view k) override { return open()->subKeys(k); }
    // The list is returned by value, so it stays valid after the registry opened for this call is
    // gone at the end of the statement.
    std::vector<RegValue> values(std::string_view k) override { return open()->values(k); }
    std::optional<RegValue> value(std::string_view k, std::string_view n) override {
        return open()->value(k, n);
    }
    void setValue(std::string_view k, const RegValue& v) override { open()->setValue(k, v); }
    void deleteValue(std::string_view k, std::string_view n) override { open()->deleteValue(k, n); }
    // The whole batch goes to a single opened hive, whose update() calls the function. The hive is
    // not opened again between the changes of one batch.
    void update(const std::function<void(Registry&)>& changes) override { open()->update(changes); }

private:
    std::unique_ptr<Registry> open() const { return platform::makeHiveRegistry(file_, 1252); }
    std::filesystem::path file_;
};

// The three ways of keeping a registry that each test below runs against.
enum class Kind { Memory, Hive, ReopenedHive };

class RegistrySemantics : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        // The registry directory is not created here, so the first save has to make it.
        auto file = dir_.path() / "registry" / "HKEY_LOCAL_MACHINE.reg";
        switch (GetParam()) {
        case Kind::Memory:
            registry_ = platform::makeMemoryRegistry();
            break;
        case Kind::Hive:
            registry_ = platform::makeHiveRegistry(file, 1252);
            break;
        case Kind::ReopenedHive:
            registry_ = std::make_unique<ReopeningHive>(file);
            break;
        }
    }
    Registry& reg() { return *registry_; }

    // Declared before registry_ so that the registry is destroyed first, while its directory still
    // exists.
    testing_support::TempDir dir_;
    std::unique_ptr<Registry> registry_;
};

// Sets type and bytes directly, which allows strings without a terminator, types without a helper
// and dwords of the wrong length.
RegValue raw(std::string name, std::uint32_t type, Bytes data) {
    RegValue v;
    v.name = std::move(name);
    v.type = type;
    v.data = std::move(data);
    return v;
}

// Steps of 7 cut to a byte: the byte at index 37 is 259 - 256 = 3. The pattern repeats only after
// 256 bytes, so a line lost or doubled in a long value is noticed.
Bytes longBytes(std::size_t n) {
    Bytes b;
    for (std::size_t i = 0; i < n; ++i) {
        b.push_back(static_cast<std::uint8_t>(i * 7));
    }
    return b;
}

TEST_P(RegistrySemantics, ValuesOfEveryTypeComeBackUnchanged) {
    // The names differ by more than letter case, because two equal ones would become a single
    // value and the count below would not match. Several strings are not proper text: without a
    // terminator, with an odd number of bytes, or with half a surrogate pair, which valid UTF-8
    // cannot express. Their bytes must come back as they are and not be tidied up.
    const std::vector<RegValue> cases = {
        RegValue::string("", "default value"),
        RegValue::string("Plain", "C:\\Program Files\\Kovra\\"),
        RegValue::string("Quotes \"and\" \\backslashes\\", "say \"hi\" \\\\server\\share"),
        RegValue::string("Unicode Ünïcødé €", "Grüße, 日本語, 😀"),
        RegValue::string("Empty", ""),
        RegValue::string("@", "a value named @, not the default"),
        RegValue::string("Line breaks", "one\r\ntwo\nthree"),
        raw("Sz without terminator", 1, {'a', 0, 'b', 0}),
        raw("Sz with zero inside", 1, {'a', 0, 0, 0, 'b', 0, 0, 0}),
        raw("Sz of no bytes", 1, {}),
        raw("Sz of odd length", 1, {'a', 0, 'b'}),
        raw("Sz lone surrogate", 1, {0x00, 0xD8, 0, 0}),
        RegValue::string("Expand", "%SystemRoot%\\system32", RegType::ExpandSz),
        RegValue::string("Multi", "first\nsecond\n\xC3\xA9", RegType::MultiSz),
        RegValue::dword("Dword", 0xDEADBEEF),
        raw("Short dword", 4, {1, 2, 3}),
        RegValue::binary("Binary", {0x00, 0xff, 0x10}),
        RegValue::binary("Empty binary", {}),
        RegValue::binary("Long binary", longBytes(300)),
        raw("Qword", 11, {1, 2, 3, 4, 5, 6, 7, 8}),
        raw("None", 0, {9}),
        raw("Big endian", 5, {0, 0, 0, 1}),
        raw("Link", 6, {'x', 0}),
        raw("Resource list", 8, longBytes(40)),
        raw("Unknown type", 0x12345678, {1, 2}),
        raw("Highest type", 0xFFFFFFFF, {}),
    };
    // setValue() does not create keys, so this one has to exist first.
    reg().createKey("SOFTWARE\\Types");
    for (const auto& v : cases) {
        reg().setValue("SOFTWARE\\Types", v);
    }
    auto stored = reg().values("SOFTWARE\\Types");
    // The loop uses one index for both lists, so it must not run when their lengths differ.
    ASSERT_EQ(stored.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Comparing by position also checks that values are listed in the order in which they were
        // first set.
        EXPECT_EQ(stored[i].name, cases[i].name);
        EXPECT_EQ(stored[i].type, cases[i].type);
        EXPECT_EQ(stored[i].data, cases[i].data);
    }
}

TEST_P(RegistrySemantics, NamesAreComparedWithoutCaseAndKeepTheirFirstSpelling) {
    reg().createKey("Software\\Tarnwick\\Brayfield\\1.0");
    // Only New is created here. The levels above are found despite their different case and keep
    // their first spelling.
    reg().createKey("SOFTWARE\\TARNWICK\\brayfield\\1.0\\New");
    reg().setValue("software\\tarnwick\\BRAYFIELD\\1.0", RegValue::string("Root Path", "C:\\Srv\\"));
    // Replaces the data of the existing value but not the spelling of its name. One backslash at
    // the end of a key is accepted and ignored.
    reg().setValue("SOFTWARE\\TARNWICK\\BRAYFIELD\\1.0\\", RegValue::string("ROOT PATH", "D:\\Srv\\"));

    EXPECT_TRUE(reg().keyExists("software\\TARNWICK\\brayfield\\1.0\\new"));
    EXPECT_EQ(reg().subKeys(""), std::vector<std::string>{"Software"});
    EXPECT_EQ(reg().subKeys("software\\tarnwick"), std::vector<std::string>{"Brayfield"});
    auto values = reg().values("Software\\Tarnwick\\Brayfield\\1.0");
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "Root Path");
    EXPECT_EQ(values[0].text(), "D:\\Srv\\");
    EXPECT_EQ(reg().value("SOFTWARE\\Tarnwick\\Brayfield\\1.0", "root path")->text(), "D:\\Srv\\");
    // Latin-1 letters are compared without case too.
    reg().createKey("Software\\Äpfel");
    EXPECT_TRUE(reg().keyExists("SOFTWARE\\äPFEL"));
}

TEST_P(RegistrySemantics, DefaultValueIsTheEmptyName) {
    reg().createKey("A");
    // A new key has no default value at all, which is different from having an empty one.
    EXPECT_FALSE(reg().value("A", "").has_value());
    reg().setValue("A", RegValue::string("", "the default"));
    reg().setValue("A", RegValue::string("Other", "x"));
    EXPECT_EQ(reg().value("A", "")->text(), "the default");
    // The empty name removes only the default value, and the other value stays.
    reg().deleteValue("A", "");
    EXPECT_FALSE(reg().value("A", "").has_value());
    EXPECT_TRUE(reg().value("A", "Other").has_value());
}

TEST_P(RegistrySemantics, KeysAreCreatedWithTheirParentsAndListedInOrderOfCreation) {
    reg().createKey("A\\B\\C");
    reg().createKey("A\\Zeta");
    reg().createKey("A\\alpha");
    // Serves as a witness: had the createKey() on the next line replaced the key, this value would
    // be gone.
    reg().setValue("A\\B", RegValue::dword("n", 1));
    reg().createKey("A\\B"); // an existing key is left as it is
    EXPECT_TRUE(reg().keyExists("A"));
    EXPECT_TRUE(reg().keyExists("A\\B\\C\\"));
    // The empty name is the root, which exists without having been created.
    EXPECT_TRUE(reg().keyExists(""));
    // C lies below B, so a name is found only at its own level.
    EXPECT_FALSE(reg().keyExists("A\\C"));
    // Zeta comes before alpha, so the order is that of creation and not the alphabet.
    EXPECT_EQ(reg().subKeys("A"), (std::vector<std::string>{"B", "Zeta", "alpha"}));
    EXPECT_EQ(reg().value("A\\B", "n")->dwordValue(), 1u);
    // Reading from a missing key gives an empty result and no error. Changing something in a
    // missing key does raise one, as the next test shows.
    EXPECT_TRUE(reg().subKeys("Missing").empty());
    EXPECT_TRUE(reg().values("Missing").empty());
    EXPECT_FALSE(reg().value("Missing", "n").has_value());
}

TEST_P(RegistrySemantics, DeletingRemovesTheWholeBranchAndMissingThingsRaiseError2) {
    reg().createKey("A\\B\\C");
    reg().createKey("A\\D");
    reg().setValue("A\\B\\C", RegValue::dword("n", 1));
    reg().setValue("A", RegValue::dword("keep", 2));
    // Deletes B together with C and its value, in another letter case than they were created with.
    // D and the value in A must remain.
    reg().deleteKey("a\\b");
    EXPECT_FALSE(reg().keyExists("A\\B\\C"));
    EXPECT_FALSE(reg().keyExists("A\\B"));
    EXPECT_EQ(reg().subKeys("A"), std::vector<std::string>{"D"});
    reg().deleteValue("A", "KEEP");
    EXPECT_TRUE(reg().values("A").empty());

    auto expectError2 = [](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "no error raised";
        } catch (const Error& e) {
            // 2 is the Windows error for a file that was not found, and the description is the
            // system's text for it.
            EXPECT_EQ(e.number(), 2);
            EXPECT_EQ(e.description(), "The system cannot find the file specified.");
        }
    };
    // B was already deleted above, so a second deletion is an error and not silently accepted.
    expectError2([&] { reg().deleteKey("A\\B"); });
    expectError2([&] { reg().deleteKey("X\\Y"); });
    expectError2([&] { reg().deleteValue("A", "keep"); });
    expectError2([&] { reg().deleteValue("X", "keep"); });
    // Setting a value must not create its key, and the last check confirms that nothing was left
    // behind by the attempt.
    expectError2([&] { reg().setValue("X", RegValue::dword("n", 1)); });
    EXPECT_FALSE(reg().keyExists("X"));
}

TEST_P(RegistrySemantics, NamesThatCannotBeKeptAreRefused) {
    // 161 is the Windows error for an invalid path. Two names have an empty level, and the other
    // two contain a line break, which a key's single line in the hive could not hold. The memory
    // registry has to refuse them as well, so that code behaves the same with either.
    const std::vector<std::pair<std::string, long>> badKeys = {
        {"\\A", 161}, {"A\\\\B", 161}, {"A\nB", 161}, {"A\r", 161}};
    for (const auto& [key, number] : badKeys) {
        SCOPED_TRACE(key);
        try {
            reg().createKey(key);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), number);
        }
        // Asking about an invalid name is allowed and answers false; only creating it raises the
        // error.
        EXPECT_FALSE(reg().keyExists(key));
    }
    reg().createKey("A");
    // A line break is fine in a value's data but not in its name.
    EXPECT_THROW(reg().setValue("A", RegValue::dword("two\nlines", 1)), Error);
    EXPECT_TRUE(reg().values("A").empty());
}

TEST_P(RegistrySemantics, UpdateAppliesAllChanges) {
    // Later changes build on earlier ones in the same batch: the value is set in a key that was
    // created one line before.
    reg().update([](Registry& r) {
        r.createKey("Batch\\One");
        r.setValue("Batch\\One", RegValue::dword("a", 1));
        r.createKey("Batch\\Two");
    });
    EXPECT_EQ(reg().subKeys("Batch"), (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(reg().value("Batch\\One", "a")->dwordValue(), 1u);
}

// Runs every test above once for each kind. The function turns the kind into the last part of the
// test's name, so a failure tells which registry it belongs to. GoogleTest accepts only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(All, RegistrySemantics,
                         testing::Values(Kind::Memory, Kind::Hive, Kind::ReopenedHive), [](const auto& p) {
                             switch (p.param) {
                             case Kind::Memory:
                                 return "Memory";
                             case Kind::Hive:
                                 return "Hive";
                             // Stands for ReopenedHive and gives every path a return value. A kind
                             // added later needs its own case, since test names within the suite
                             // must be unique.
                             default:
                                 return "ReopenedHive";
                             }
                         });

TEST(RegValueTest, ConvenienceConstructorsAndReaders) {
    auto s = RegValue::string("n", "Aé");
    EXPECT_EQ(s.type, 1u);
    // Text is stored as UTF-16LE: é is U+00E9 and becomes E9 00, and the last two zero bytes are
    // the terminator.
    EXPECT_EQ(s.data, (Bytes{'A', 0, 0xE9, 0, 0, 0}));
    EXPECT_EQ(s.text(), "Aé");
    auto m = RegValue::string("m", "a\nbc", RegType::MultiSz);
    // Each line break becomes a terminator. After "bc" come four zero bytes, two that end the
    // string and two that end the list.
    EXPECT_EQ(m.data, (Bytes{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
    EXPECT_EQ(m.text(), "a\nbc");
    // An empty list must read back as empty text, with no stray line break from its terminators.
    EXPECT_EQ(RegValue::string("e", "", RegType::MultiSz).text(), "");
    auto d = RegValue::dword("d", 0x01020304);
    // The lowest byte comes first, so 0x01020304 is stored as 4, 3, 2, 1.
    EXPECT_EQ(d.data, (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(d.dwordValue(), 0x01020304u);
    // Two bytes do not make a dword, and the reader answers 0 instead of a partly filled number.
    EXPECT_EQ(raw("short", 4, {1, 2}).dwordValue(), 0u);
    // The terminator is optional when reading, so the last letter must not be cut off.
    EXPECT_EQ(raw("no zero", 1, {'h', 0, 'i', 0}).text(), "hi");
    // The units D83D and DE00 form one character: 0x3D * 0x400 + 0x200 + 0x10000 = 0x1F600. It has
    // to come out as one four-byte UTF-8 sequence, not as two separate halves.
    EXPECT_EQ(raw("surrogate pair", 1, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}).text(), "😀");
}

} // namespace
