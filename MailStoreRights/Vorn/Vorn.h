#pragma once
// Vorn, the mail-store rights tool: start-up and command line. The backup program starts it as
// "C:\VORN.EXE /i:MailstoreInput.txt" in "C:\"; it reads the stores named in the input file, writes
// one record per store into the output file ("Vorn.out" unless told otherwise) and traces its work in
// VORNLOG.TXT beside itself. "/F" makes it grant the rights instead of checking them.

#include <memory>
#include <string>
#include <string_view>

#include "MailStoreRights/Vorn/VornHandler.h"

namespace platform {
class Machine;
}

namespace vorn {

// The command-line parser: handed the arguments one by one, switches without their leading "/" or
// "-". Only switches are looked at, by their first letter in either case; a later switch overrides an
// earlier one of its kind.
class CVornCommandLineInfo {
public:
    // `isFlag`: the argument was a switch (and `param` lacks its sign). `isLast`: it is the last
    // argument.
    void ParseParam(std::string_view param, bool isFlag, bool isLast);

    std::string inputFile;
    std::string outputFile = "Vorn.out";
    bool force = false;
};

// Splits the Windows command line into its arguments (program name first, as the C runtime splits
// it) and hands each argument after the program name to `info`.
void ParseVornCommandLine(std::string_view commandLine, CVornCommandLineInfo& info);

// The start-up routine of the tool: opens the trace log named after the command line, parses the
// command line and runs the handler with the rights objects `rights` makes. Ends with the exit code
// of the process, 0.
int VornInitInstance(std::string_view commandLine, const VornEnvironment& environment, CVornLog& log);

} // namespace vorn
