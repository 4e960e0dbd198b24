/*
 * Checks the table that links Windows language identifiers with their three-letter abbreviations
 * and English display names. A parameterised test looks up each known identifier both ways it can
 * be answered, as abbreviation and as name. The other tests cover identifiers without an answer,
 * the search from an abbreviation back to its identifier, and the user's default language, which
 * comes from the machine configuration. Each Languages object is built from a MachineConfig, here
 * a default one without any machine.ini.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/text/languages.h"

namespace {

using platform::Languages;
using platform::MachineConfig;

// An identifier packs two numbers: the low ten bits give the language and the bits above them the
// variant. 1031 is 1 * 1024 + 7 and 2055 is 2 * 1024 + 7, so German for Germany and for
// Switzerland share the 7.
struct LanguageCase {
    int id;
    const char* abbreviation;
    const char* name;
};

class KnownLanguage : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(KnownLanguage, HasWindowsAbbreviationAndName) {
    const MachineConfig config;
    const Languages languages(config);
    const auto& c = GetParam();
    // The expected text is wrapped in an optional, so an identifier that is not found shows up as
    // a failed comparison and no empty optional is read.
    EXPECT_EQ(languages.abbreviation(c.id), std::optional<std::string>(c.abbreviation)) << c.id;
    EXPECT_EQ(languages.displayName(c.id), std::optional<std::string>(c.name)) << c.id;
}

// Every language the program's own code table and font table name, with the abbreviations and names
// Windows XP and Server 2003 give them, and the common others.
INSTANTIATE_TEST_SUITE_P(
    Languages, KnownLanguage,
    ::testing::Values(
        LanguageCase{1033, "ENU", "English (United States)"},
        LanguageCase{2057, "ENG", "English (United Kingdom)"},
        LanguageCase{3081, "ENA", "English (Australia)"}, LanguageCase{4105, "ENC", "English (Canada)"},
        LanguageCase{5129, "ENZ", "English (New Zealand)"}, LanguageCase{6153, "ENI", "English (Ireland)"},
        LanguageCase{1031, "DEU", "German (Germany)"}, LanguageCase{2055, "DES", "German (Switzerland)"},
        LanguageCase{3079, "DEA", "German (Austria)"}, LanguageCase{4103, "DEL", "German (Luxembourg)"},
        LanguageCase{5127, "DEC", "German (Liechtenstein)"},
        LanguageCase{1034, "ESP", "Spanish (Traditional Sort)"},
        LanguageCase{2058, "ESM", "Spanish (Mexico)"},
        LanguageCase{3082, "ESN", "Spanish (International Sort)"},
        LanguageCase{4106, "ESG", "Spanish (Guatemala)"}, LanguageCase{5130, "ESC", "Spanish (Costa Rica)"},
        LanguageCase{6154, "ESA", "Spanish (Panama)"},
        LanguageCase{7178, "ESD", "Spanish (Dominican Republic)"},
        LanguageCase{8202, "ESV", "Spanish (Venezuela)"}, LanguageCase{9226, "ESO", "Spanish (Colombia)"},
        LanguageCase{10250, "ESR", "Spanish (Peru)"}, LanguageCase{11274, "ESS", "Spanish (Argentina)"},
        LanguageCase{18442, "ESH", "Spanish (Honduras)"}, LanguageCase{19466, "ESI", "Spanish (Nicaragua)"},
        LanguageCase{20490, "ESU", "Spanish (Puerto Rico)"}, LanguageCase{1036, "FRA", "French (France)"},
        LanguageCase{2060, "FRB", "French (Belgium)"}, LanguageCase{3084, "FRC", "French (Canada)"},
        LanguageCase{4108, "FRS", "French (Switzerland)"}, LanguageCase{5132, "FRL", "French (Luxembourg)"},
        LanguageCase{1040, "ITA", "Italian (Italy)"}, LanguageCase{2064, "ITS", "Italian (Switzerland)"},
        LanguageCase{1041, "JPN", "Japanese"}, LanguageCase{1042, "KOR", "Korean"},
        LanguageCase{1043, "NLD", "Dutch (Netherlands)"}, LanguageCase{2067, "NLB", "Dutch (Belgium)"},
        LanguageCase{1044, "NOR", "Norwegian (Bokmal)"}, LanguageCase{2068, "NON", "Norwegian (Nynorsk)"},
        LanguageCase{1046, "PTB", "Portuguese (Brazil)"}, LanguageCase{2070, "PTG", "Portuguese (Portugal)"},
        LanguageCase{1028, "CHT", "Chinese (Taiwan)"}, LanguageCase{2052, "CHS", "Chinese (PRC)"},
        // Windows abbreviates Hong Kong ZHH (the program's own code table says ZHT for it).
        LanguageCase{3076, "ZHH", "Chinese (Hong Kong S.A.R.)"},
        LanguageCase{4100, "ZHI", "Chinese (Singapore)"}, LanguageCase{1053, "SVE", "Swedish"},
        LanguageCase{1030, "DAN", "Danish"}, LanguageCase{1035, "FIN", "Finnish"},
        LanguageCase{1045, "PLK", "Polish"}, LanguageCase{1029, "CSY", "Czech"},
        LanguageCase{1049, "RUS", "Russian"}, LanguageCase{1032, "ELL", "Greek"},
        LanguageCase{1055, "TRK", "Turkish"}));

// An unknown identifier gives an empty optional from both lookups, not an empty text or the answer
// for a related language. So 7, the language part of 1031 by itself, must not be answered as
// German.
TEST(Languages, IdentifiersWindowsDoesNotDefineHaveNoAnswer) {
    const MachineConfig config;
    const Languages languages(config);
    // 33801 is the program's own English (TDD/TTY); 7 is the neutral German sublanguage.
    for (int id : {33801, 0, 1, 7, 0x0400, 0x7FFF, 1033 + 0x10000, -1033, -1}) {
        // 1033 + 0x10000 is 66569, whose low 16 bits are 1033 again: a lookup that cut the number
        // down to 16 bits would wrongly answer "ENU". The negative numbers must likewise find
        // nothing.
        EXPECT_EQ(languages.abbreviation(id), std::nullopt) << id;
        EXPECT_EQ(languages.displayName(id), std::nullopt) << id;
    }
}

TEST(Languages, AbbreviationLeadsBackToItsIdentifierWithoutRegardToCase) {
    const MachineConfig config;
    const Languages languages(config);
    EXPECT_EQ(languages.fromAbbreviation("DEU"), 1031);
    EXPECT_EQ(languages.fromAbbreviation("deu"), 1031);
    EXPECT_EQ(languages.fromAbbreviation("Enu"), 1033);
    // The search goes by the Windows abbreviation: Hong Kong is found under ZHH, and ZHT, which
    // the program's own code table uses for it, is among the unknown ones below.
    EXPECT_EQ(languages.fromAbbreviation("ZHH"), 3076);
    // The whole abbreviation has to match: "DE" is only the start of DEU and "DEUT" goes beyond
    // it, so neither may lead to German. The empty text finds nothing either.
    for (const char* unknown : {"XYZ", "ENX", "ZHT", "ERR", "", "DE", "DEUT"}) {
        EXPECT_EQ(languages.fromAbbreviation(unknown), std::nullopt) << unknown;
    }
}

TEST(Languages, UserDefaultLanguageIsTheMachines) {
    MachineConfig config;
    // Setting the field in the configuration is enough to decide the answer, so the test needs
    // neither a temporary machine nor a settings file.
    config.userDefaultLanguage = 1031;
    EXPECT_EQ(Languages(config).userDefaultLanguage(), 1031);
}

} // namespace
