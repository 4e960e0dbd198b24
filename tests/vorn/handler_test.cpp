// The per-line loop: records, the default record, line splitting and trimming, the output file that
// cannot be made, and what the loop asks of the rights object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MailStoreRights/Vorn/VornHandler.h"
#include "tests/vorn/vorn_fixture.h"

namespace {

using vorn_test::EntryText;
using vorn_test::VornMachine;

std::vector<std::string> Entries(const VornMachine& m) {
    std::vector<std::string> entries;
    for (const std::string& line : m.traceLines()) {
        entries.push_back(EntryText(line));
    }
    return entries;
}

vorn::HRESULT DoWorkOn(VornMachine& m, const std::string& input, const std::string& output = "Vorn.out",
                       bool force = false) {
    m.openTrace();
    vorn::CVornHandler handler(input, output, force, m.environment());
    return handler.DoWork();
}

TEST(VornHandler, OneRecordPerLineInInputOrder) {
    VornMachine m;
    m.writeC("MailstoreInput.txt", "CN=A,O=x\r\nCN=B,O=x\r\n4a5b6c\r\n\r\n");
    m.answers["CN=A,O=x"] = {vorn::S_OK, true};
    m.answers["CN=B,O=x"] = {vorn::S_OK, false};
    m.answers["4a5b6c"] = {vorn::E_FAIL, true}; // a failed check never counts as granted
    m.answers[""] = {vorn::E_INVALIDARG, false};
    EXPECT_EQ(DoWorkOn(m, "MailstoreInput.txt"), vorn::E_INVALIDARG); // the last line's status
    EXPECT_EQ(m.readC("Vorn.out"),
              "\"CN=A,O=x\",\"1\"\r\n\"CN=B,O=x\",\"0\"\r\n\"4a5b6c\",\"0\"\r\n\"\",\"0\"\r\n");
    EXPECT_EQ(m.calls,
              (std::vector<std::string>{"check:CN=A,O=x", "check:CN=B,O=x", "check:4a5b6c", "check:"}));
    const std::vector<std::string> expected{
        "Entering CVornHandler::DoWork()",   "Checking rights on DN: CN=A,O=x",
        "Checking rights on DN: CN=B,O=x",   "Checking rights on DN: 4a5b6c",
        "CVornRights::CheckRights() failed", "Checking rights on DN: ",
        "CVornRights::CheckRights() failed"};
    EXPECT_EQ(Entries(m), expected);
    EXPECT_NE(m.traceLines()[4].find("Error=[80004005]  MailStoreRights\\Vorn\\VornHandler.cpp:line("),
              std::string::npos);
}

TEST(VornHandler, ForceGrantsInsteadOfChecking) {
    VornMachine m;
    m.writeC("in.txt", "CN=A,O=x\nCN=B,O=x");
    m.answers["CN=A,O=x"] = {vorn::S_OK, true};
    m.answers["CN=B,O=x"] = {static_cast<vorn::HRESULT>(0x80070005u), false};
    DoWorkOn(m, "in.txt", "Vorn.out", true);
    EXPECT_EQ(m.calls, (std::vector<std::string>{"grant:CN=A,O=x", "grant:CN=B,O=x"}));
    EXPECT_EQ(m.readC("Vorn.out"), "\"CN=A,O=x\",\"1\"\r\n\"CN=B,O=x\",\"0\"\r\n");
    const std::vector<std::string> expected{
        "Entering CVornHandler::DoWork()", "Granting rights to DN: CN=A,O=x",
        "Granting rights to DN: CN=B,O=x", "CVornRights::GrantRights() failed"};
    EXPECT_EQ(Entries(m), expected);
    EXPECT_NE(m.traceLines().back().find("Error=[80070005]"), std::string::npos);
}

TEST(VornHandler, LinesLoseTrailingWhiteSpaceOnlyAndEmptyLinesGetARecord) {
    VornMachine m;
    m.writeC("in.txt", "  CN=A,O=x \t \r\n\r\n\t\nCN=B\r\r\n");
    DoWorkOn(m, "in.txt");
    EXPECT_EQ(m.calls, (std::vector<std::string>{"check:  CN=A,O=x", "check:", "check:", "check:CN=B"}));
    EXPECT_EQ(m.readC("Vorn.out"), "\"  CN=A,O=x\",\"0\"\r\n\"\",\"0\"\r\n\"\",\"0\"\r\n\"CN=B\",\"0\"\r\n");
}

TEST(VornHandler, ALineEndsAtItsFirstNulByte) {
    // The record shows exactly the identifier that was checked.
    using namespace std::string_literals;
    struct Case {
        std::string input;
        std::string checked;
    };
    const Case cases[] = {
        {"CN=A,O=x\0,CN=B,O=y\r\n"s, "CN=A,O=x"},
        {"CN=A,O=x \t\0junk\r\n"s, "CN=A,O=x"}, // cut first, then trimmed
        {"\0CN=A,O=x\r\n"s, ""},
    };
    for (const Case& c : cases) {
        VornMachine m;
        m.writeC("in.txt", c.input + "CN=next\r\n");
        DoWorkOn(m, "in.txt");
        EXPECT_EQ(m.calls, (std::vector<std::string>{"check:" + c.checked, "check:CN=next"})) << c.checked;
        EXPECT_EQ(m.readC("Vorn.out"), "\"" + c.checked + "\",\"0\"\r\n\"CN=next\",\"0\"\r\n") << c.checked;
        EXPECT_EQ(Entries(m).at(1), "Checking rights on DN: " + c.checked);
    }
}

TEST(VornHandler, LongLinesAreTreatedInPartsOf2047Characters) {
    VornMachine m;
    const std::string first(2047, 'a');
    const std::string rest(953, 'b');
    m.writeC("in.txt", first + rest + "\r\nCN=next\r\n");
    DoWorkOn(m, "in.txt");
    EXPECT_EQ(m.calls, (std::vector<std::string>{"check:" + first, "check:" + rest, "check:CN=next"}));
    EXPECT_EQ(m.readC("Vorn.out"),
              "\"" + first + "\",\"0\"\r\n\"" + rest + "\",\"0\"\r\n\"CN=next\",\"0\"\r\n");
}

TEST(VornHandler, BytesAreCharactersOfTheSameCodeAndRecordsAreInTheCodePage) {
    VornMachine m;
    m.writeC("in.txt", "CN=Caf\xe9,O=x\r\n");
    m.answers["CN=Caf\xc3\xa9,O=x"] = {vorn::S_OK, true};
    DoWorkOn(m, "in.txt");
    EXPECT_EQ(m.calls, (std::vector<std::string>{"check:CN=Caf\xc3\xa9,O=x"}));
    EXPECT_EQ(m.readC("Vorn.out"), "\"CN=Caf\xe9,O=x\",\"1\"\r\n");
}

TEST(VornHandler, NoInputNameGivesTheDefaultRecord) {
    VornMachine m;
    EXPECT_EQ(DoWorkOn(m, ""), vorn::E_FAIL);
    EXPECT_EQ(m.readC("Vorn.out"), "\"\",\"0\"\r\n");
    EXPECT_EQ(Entries(m), (std::vector<std::string>{"Entering CVornHandler::DoWork()",
                                                    "No input file name specified - VORN exiting"}));
    EXPECT_NE(m.traceLines().back().find("Error=[80004005]"), std::string::npos);
    EXPECT_TRUE(m.calls.empty());
}

TEST(VornHandler, UnreadableInputGivesTheDefaultRecordWithoutAnEntry) {
    VornMachine m;
    m.writeC("Vorn.out", "\"old\",\"1\"\r\n");
    EXPECT_EQ(DoWorkOn(m, "missing.txt"), vorn::E_FAIL);
    EXPECT_EQ(m.readC("Vorn.out"), "\"\",\"0\"\r\n");
    EXPECT_EQ(Entries(m), (std::vector<std::string>{"Entering CVornHandler::DoWork()"}));
}

TEST(VornHandler, EmptyInputGivesAnEmptyOutputAndSuccess) {
    VornMachine m;
    m.writeC("in.txt", "");
    m.writeC("Vorn.out", "\"old\",\"1\"\r\n");
    EXPECT_EQ(DoWorkOn(m, "in.txt"), vorn::S_OK);
    EXPECT_EQ(m.readC("Vorn.out"), "");
}

TEST(VornHandler, EmptyOutputNameFallsBackToVornOut) {
    VornMachine m;
    m.writeC("in.txt", "CN=A\r\n");
    DoWorkOn(m, "in.txt", "");
    EXPECT_EQ(m.readC("Vorn.out"), "\"CN=A\",\"0\"\r\n");
    EXPECT_EQ(Entries(m)[1], "Setting output file to VORN.OUT");
}

TEST(VornHandler, OutputThatCannotBeCreatedLeavesOneEntryAndNoRecords) {
    VornMachine m;
    m.writeC("in.txt", "CN=A\r\n");
    EXPECT_EQ(DoWorkOn(m, "in.txt", "C:\\missing folder\\Vorn.out"), vorn::E_FAIL);
    const auto lines = m.traceLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(EntryText(lines[1]), "Could not open output file C:\\missing folder\\Vorn.out - VORN exiting");
    EXPECT_NE(lines[1].find("Error=[00000003]"), std::string::npos); // ERROR_PATH_NOT_FOUND
    EXPECT_TRUE(m.calls.empty());
}

TEST(VornHandler, ReadOnlyOutputIsAccessDenied) {
    VornMachine m;
    m.writeC("in.txt", "CN=A\r\n");
    m.writeC("Vorn.out", "\"old\",\"1\"\r\n");
    m.machine().files().setAttributes("C:\\Vorn.out", platform::kAttrReadOnly);
    EXPECT_EQ(DoWorkOn(m, "in.txt"), vorn::E_FAIL);
    EXPECT_NE(m.traceLines().back().find("Error=[00000005]"), std::string::npos);
    EXPECT_EQ(m.readC("Vorn.out"), "\"old\",\"1\"\r\n");
}

TEST(VornHandler, RecordsWrittenBeforeAnUnrecoverableFailureStay) {
    VornMachine m;
    m.writeC("in.txt", "CN=A\r\nCN=B\r\n");
    m.answers["CN=A"] = {vorn::S_OK, true};
    struct Throwing : vorn::IVornRights {
        int n = 0;
        vorn::HRESULT CheckRights(const std::string&, bool& granted) override {
            granted = true;
            if (++n == 2) {
                vorn::VornThrowOnFailure(vorn::E_OUTOFMEMORY);
            }
            return vorn::S_OK;
        }
        vorn::HRESULT GrantRights(const std::string&, bool&) override { return vorn::S_OK; }
    };
    const vorn::VornEnvironment environment{m.machine().files(), m.machine().codePage(),
                                            [] { return std::make_unique<Throwing>(); }};
    m.openTrace();
    vorn::CVornHandler handler("in.txt", "Vorn.out", false, environment);
    EXPECT_THROW(handler.DoWork(), vorn::HRESULT);
    EXPECT_EQ(m.readC("Vorn.out"), "\"CN=A\",\"1\"\r\n");
}

} // namespace
