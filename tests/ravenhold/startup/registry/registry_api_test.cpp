/*
 * Checks the layer through which the program reads and writes the registry, with an in-memory hive
 * beneath it. Values go in through the layer and are examined in the hive, or the other way round,
 * which shows both the conversions and the stored form. Reads fall back to the caller's default
 * when a value is missing or does not fit, and LastReadFailed tells these two cases apart. Faulty
 * registries provide the errors that the in-memory hive does not produce by itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/registry/registry.h"
#include "platform/text/codepage.h"
#include "ravenhold/startup/registry/registry_api.h"
#include "tests/support/fault_injection.h"

namespace {

using namespace ravenhold;

constexpr const char* kKey = "Software\\Tarnwick\\Test";

class RegistryApiTest : public ::testing::Test {
protected:
    // The hive and the code page are declared before api, which is built from them: members are
    // initialised in the order of their declaration.
    std::unique_ptr<platform::Registry> hive = platform::makeMemoryRegistry();
    platform::CodePage codePage{1252};
    RegistryAPI api{*hive, codePage};

    // The key must exist beforehand, because writing a value through the layer does not create it.
    void SetUp() override { hive->createKey(kKey); }
};

// The limit is 1024 bytes including the terminating zero: 1023 characters and the zero just fit.
// With 1024 characters the string would need 1025 bytes, and the caller gets the default, not a
// shortened text.
TEST_F(RegistryApiTest, StringOf1023CharactersIsReadWholeAnd1024GivesTheDefault) {
    hive->setValue(kKey, platform::RegValue::string("Short", std::string(1023, 'a')));
    hive->setValue(kKey, platform::RegValue::string("Long", std::string(1024, 'b')));
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Short", REG_SZ, "x").toText(),
              std::string(1023, 'a'));
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Long", REG_SZ, "default"), RegVariant("default"));
}

TEST_F(RegistryApiTest, BufferIsCountedInAnsiBytes) {
    // 1023 characters that are one byte each in code page 1252 but two in UTF-8 still fit.
    std::string text;
    // The text takes 2046 bytes in UTF-8, so it would be refused if the limit were applied to that
    // form.
    for (int i = 0; i < 1023; ++i) {
        text += "\xC3\xA9"; // é
    }
    hive->setValue(kKey, platform::RegValue::string("Accents", text));
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Accents", REG_SZ, "").toText(), text);
}

TEST_F(RegistryApiTest, MissingKeyOrValueGivesTheDefaultOfAnyKind) {
    // The default comes back as it was given and is not converted to the requested type: 42 stays
    // a number even when a string is asked for.
    const RegVariant defaults[] = {RegVariant(), RegVariant("text"), RegVariant(42),
                                   RegVariant(RegVariant::Bytes{1, 2})};
    for (const RegVariant& d : defaults) {
        EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, "Software\\Missing", "X", REG_SZ, d), d);
        EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Missing", REG_DWORD, d), d);
        // A missing key gives the default even for a type the layer does not read.
        EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, "Software\\Missing", "X", 2, d), d);
    }
    // An empty default still converts, to 0 or to an empty text, so callers need not test for it.
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Missing", REG_DWORD, RegVariant()).toLong(), 0);
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Missing", REG_SZ, RegVariant()).toText(), "");
}

TEST_F(RegistryApiTest, UnsupportedTypeOnAnExistingKeyRaises1001) {
    hive->setValue(kKey, platform::RegValue::string("Value", "x"));
    try {
        api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Value", 2, "");
        // Reached only if the call returns normally, which would otherwise let the test pass
        // unnoticed.
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), 1001);
        EXPECT_EQ(e.description(), "Unsupported value type");
    }
    // Writing with type 2 stores nothing.
    api.SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Other", 2, "y");
    // Reading and writing differ here: an unsupported type raises an error on a read, but a write
    // drops the value without one.
    EXPECT_FALSE(hive->value(kKey, "Other"));
}

TEST_F(RegistryApiTest, WritesAndReadsBackEachType) {
    api.SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Text", REG_SZ, "D:\\Backup\\ caf\xC3\xA9");
    api.SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Number", REG_DWORD, -5);
    // A text given for a numeric value is converted before it is stored, so "12" reads back as the
    // number 12.
    api.SetRegValue(HKEY_LOCAL_MACHINE, kKey, "NumberText", REG_DWORD, "12");
    api.SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Bytes", REG_BINARY, RegVariant::Bytes{0, 255, 7});

    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Text", REG_SZ, "").toText(),
              "D:\\Backup\\ caf\xC3\xA9");
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Number", REG_DWORD, 0).toLong(), -5);
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "NumberText", REG_DWORD, 0).toLong(), 12);
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Bytes", REG_BINARY, "").toBytes(),
              (RegVariant::Bytes{0, 255, 7}));

    // Stored as Windows stores them: REG_SZ as UTF-16 with its terminating zero, REG_DWORD as four
    // little-endian bytes.
    const auto text = hive->value(kKey, "Text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, 1u);
    EXPECT_EQ(text->text(), "D:\\Backup\\ caf\xC3\xA9");
    const auto number = hive->value(kKey, "Number");
    ASSERT_TRUE(number);
    EXPECT_EQ(number->type, 4u);
    // -5 is FFFFFFFB in 32-bit two's complement, and the lowest byte comes first.
    EXPECT_EQ(number->data, (std::vector<std::uint8_t>{0xFB, 0xFF, 0xFF, 0xFF}));
}

TEST_F(RegistryApiTest, StringsPassThroughTheAnsiCodePage) {
    // "ł" is not in code page 1252: the 8-bit calls store its best-fit character.
    api.SetRegValue(HKEY_LOCAL_MACHINE, kKey, "Name", REG_SZ,
                    "\xC5\x82"
                    "odz");
    // Examined in the hive itself: the original letter is already lost when the value is stored,
    // so no later read can bring it back.
    EXPECT_EQ(hive->value(kKey, "Name")->text(), "lodz");
}

TEST_F(RegistryApiTest, StoredTypeIsNotComparedWithTheRequestedOne) {
    // In memory the lowest byte comes first: 61 62 63 00, which as a string is "abc" with its
    // terminating zero.
    hive->setValue(kKey, platform::RegValue::dword("Dword", 0x00636261)); // "abc\0" as bytes
    // Its bytes are 31 32 00. Read as a number with the lowest byte first, they give 3231
    // hexadecimal.
    hive->setValue(kKey, platform::RegValue::string("Short", "12"));
    hive->setValue(kKey, platform::RegValue::string("Longer", "12345"));
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Dword", REG_SZ, "").toText(), "abc");
    // "12" and its zero are three ANSI bytes, which fit a number's four.
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Short", REG_DWORD, -1).toLong(), 0x3231);
    // Five characters and the zero make six bytes, more than the four of a number, so the default
    // -1 is returned.
    EXPECT_EQ(api.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Longer", REG_DWORD, -1).toLong(), -1);
}

TEST_F(RegistryApiTest, WriterNeverCreatesKeysAndCreateKeyMakesEveryLevel) {
    api.SetRegValue(HKEY_LOCAL_MACHINE, "Software\\New\\Deep", "X", REG_SZ, "y");
    // The write raised no error, yet not even the first missing level was created. Callers that
    // need the key must call CreateKey first.
    EXPECT_FALSE(hive->keyExists("Software\\New"));
    EXPECT_FALSE(api.KeyExists(HKEY_LOCAL_MACHINE, "Software\\New\\Deep"));

    // A backslash at the end of the path is accepted.
    api.CreateKey(HKEY_LOCAL_MACHINE, "Software\\New\\Deep\\");
    // Key names are compared without regard to case.
    EXPECT_TRUE(api.KeyExists(HKEY_LOCAL_MACHINE, "software\\new\\deep"));
    api.CreateKey(HKEY_LOCAL_MACHINE, "Software\\New\\Deep"); // an existing key is left alone
    api.SetRegValue(HKEY_LOCAL_MACHINE, "Software\\New\\Deep", "X", REG_SZ, "y");
    EXPECT_EQ(hive->value("Software\\New\\Deep", "X")->text(), "y");
}

TEST_F(RegistryApiTest, RefusedCreationRaises1001) {
    testing_support::FaultPlan plan;
    // The hive fails with its own number and text. The layer replaces both, so callers see 1001
    // whatever the cause below.
    plan.fail({.operation = "createKey", .number = 5, .description = "Access is denied."});
    testing_support::FaultyRegistry refusing(*hive, plan);
    RegistryAPI layer(refusing, codePage);
    try {
        layer.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Refused");
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), 1001);
        EXPECT_EQ(e.description(), "Unable to create the registry key");
    }
}

// A caller that writes back what it read must tell a value it could not read (answered with the
// default) from one that is not there.
struct ReadCase {
    const char* name;
    // Names the operation as the fault plan knows it, "value" or "keyExists" in the rows below.
    const char* failing; // operation of the hive that fails, or nullptr
    bool keyExistsCall;  // KeyExists rather than GetRegValue
    const char* key;
    const char* value;
    long type;
    // What LastReadFailed must say afterwards: true for a value or key that could not be read,
    // false for one that was read or is absent.
    bool failed;
};

class LastReadFailed : public RegistryApiTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(LastReadFailed, TellsAnUnreadableValueFromAMissingOne) {
    const ReadCase& c = GetParam();
    // One value for each outcome: Text and Number can be read, Long is one character over the
    // string limit, and the eight bytes of Wide do not fit a number's four.
    hive->setValue(kKey, platform::RegValue::string("Text", "x"));
    hive->setValue(kKey, platform::RegValue::string("Long", std::string(1024, 'b')));
    hive->setValue(kKey, platform::RegValue::binary("Wide", std::vector<std::uint8_t>(8, 1)));
    hive->setValue(kKey, platform::RegValue::dword("Number", 7));
    testing_support::FaultPlan plan;
    if (c.failing != nullptr) {
        plan.fail({.operation = c.failing, .number = platform::kDeviceIOError});
    }
    testing_support::FaultyRegistry faulty(*hive, plan);
    RegistryAPI layer(faulty, codePage);
    // An earlier unreadable value does not carry over to this read.
    layer.GetRegValue(HKEY_LOCAL_MACHINE, kKey, "Long", REG_SZ, "");
    // The flag has to be true at this point, or the rows that expect false would pass even if a
    // read never reset it.
    ASSERT_TRUE(layer.LastReadFailed());

    if (c.keyExistsCall) {
        const bool exists = layer.KeyExists(HKEY_LOCAL_MACHINE, c.key);
        if (c.failed) {
            // An unreadable key gets the same answer as a missing one, so only the flag tells the
            // caller the difference.
            EXPECT_FALSE(exists);
        }
    } else {
        const RegVariant answer = layer.GetRegValue(HKEY_LOCAL_MACHINE, c.key, c.value, c.type, "default");
        if (c.failed) {
            EXPECT_EQ(answer, RegVariant("default"));
        }
    }
    EXPECT_EQ(layer.LastReadFailed(), c.failed);
}

// In "key_test_fails" a failing keyExists spoils a GetRegValue call, since the read looks for the
// key first.
INSTANTIATE_TEST_SUITE_P(
    Reads, LastReadFailed,
    ::testing::Values(ReadCase{"read", nullptr, false, kKey, "Text", REG_SZ, false},
                      ReadCase{"number_read", nullptr, false, kKey, "Number", REG_DWORD, false},
                      ReadCase{"missing_value", nullptr, false, kKey, "Missing", REG_SZ, false},
                      ReadCase{"missing_key", nullptr, false, "Software\\Missing", "Text", REG_DWORD, false},
                      ReadCase{"string_too_long", nullptr, false, kKey, "Long", REG_SZ, true},
                      ReadCase{"number_too_wide", nullptr, false, kKey, "Wide", REG_DWORD, true},
                      ReadCase{"value_read_fails", "value", false, kKey, "Text", REG_SZ, true},
                      ReadCase{"key_test_fails", "keyExists", false, kKey, "Number", REG_DWORD, true},
                      ReadCase{"key_exists", nullptr, true, kKey, "", REG_SZ, false},
                      ReadCase{"key_missing", nullptr, true, "Software\\Missing", "", REG_SZ, false},
                      ReadCase{"key_unreadable", "keyExists", true, kKey, "", REG_SZ, true}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(RegVariant, ConvertsAsVisualBasicDoes) {
    EXPECT_EQ(RegVariant().toLong(), 0);
    EXPECT_EQ(RegVariant(" 7 ").toLong(), 7);
    EXPECT_EQ(RegVariant("2.5").toLong(), 2); // halves round to even
    EXPECT_EQ(RegVariant(17).toText(), "17");
    // Text that is no number raises an error instead of counting as 0, unlike an empty variant.
    EXPECT_THROW(RegVariant("abc").toLong(), platform::Error);
    try {
        // Two to the power of 40 does not fit the 32-bit Long of Visual Basic, whose overflow
        // error is number 6.
        RegVariant(std::int64_t{1} << 40).toLong();
        FAIL() << "no overflow";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.number(), 6);
    }
}

} // namespace
