// Writes the resource script of the English (United States) language file from the program's own
// message table, so that the shipped English file can never drift from the built-in texts.
//
//   english_language_source OUTPUT.rc
//
// The messages that name the tools web site are left out, as in every language file: the program's
// own table answers them with the configured host name. Exit code 0 when the script was written, 1
// (with a line on standard error) when it could not be.

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "ravenhold/localisation/message_catalogue.h"

namespace {

// A text as a resource-script string: a quotation mark is written twice, a backslash is escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') {
            out += "\"\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: english_language_source OUTPUT.rc\n";
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "/* English (United States) language file of Ravenhold, written by the build from the\n"
           " * program's own message table. Do not edit: change the table instead. */\n"
           "#pragma code_page(65001)\n\n"
           "LANGUAGE 9, 1\n\n"
           "STRINGTABLE\n"
           "BEGIN\n";
    for (const ravenhold::CatalogueEntry& entry : ravenhold::MessageCatalogue()) {
        if (entry.namesToolsSite) {
            continue;
        }
        out << "    " << entry.number << ' ' << quoted(entry.text) << '\n';
    }
    out << "END\n";
    out.close();
    if (!out) {
        std::cerr << "english_language_source: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
