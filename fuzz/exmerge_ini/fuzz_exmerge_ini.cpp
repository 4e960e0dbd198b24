// Fuzz target: any bytes as the export program's settings file "exmerge.ini" and the mailbox list
// it names (the two parts of the input, cut at a "====" line), read as the export program reads
// them. Whatever they hold, every mailbox's files lie below the export folder.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/common/fuzz_support.h"
#include "platform/mail/mail_store.h"
#include "platform/text/codepage.h"
#include "tools/exmerge/settings.h"

namespace {

bool below(const std::filesystem::path& file, const std::filesystem::path& folder) {
    const std::filesystem::path relative = file.lexically_normal().lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const platform::CodePage codePage(1252);
    const std::vector<std::string> input = fuzz::parts(fuzz::text(data, size), 2);
    const exmerge::Section keys = exmerge::readSection(codePage.fromAnsi(input[0]), "EXMERGE");
    const auto key = [&](const char* name) {
        const auto at = keys.find(name);
        return at == keys.end() ? std::string() : at->second;
    };
    const exmerge::Choice choice = exmerge::choiceFrom(key("ListOfFolders"), key("ApplyActionToSubFolders"));

    const std::filesystem::path data_folder = "/export";
    for (const std::string& dn : exmerge::mailboxList(codePage.fromAnsi(input[1]))) {
        fuzz::require(!dn.empty() && dn.find('\n') == std::string::npos, "one mailbox a line");
        const std::string alias = exmerge::aliasOf(dn);
        if (!platform::isPlainMailboxName(alias)) {
            continue; // not exported: the program refuses such a mailbox
        }
        const std::filesystem::path mailbox = data_folder / alias;
        fuzz::require(below(mailbox, data_folder), "a mailbox's folder lies in the export folder");
        for (const std::string& folder : choice.folders) {
            (void)choice.wants(folder);
            fuzz::require(below(exmerge::folderFile(mailbox, folder), mailbox),
                          "a mail folder's file lies in its mailbox's folder");
        }
    }
    return 0;
}
