#include "MailStoreRights/Vorn/Vorn.h"

#include <vector>

#include "platform/process/processes.h"

namespace vorn {

void CVornCommandLineInfo::ParseParam(std::string_view param, bool isFlag, bool /*isLast*/) {
    if (!isFlag || param.empty()) {
        return;
    }
    // The letter and the character after it (":" in "/i:file") are dropped, whatever they are.
    const std::string rest = param.size() > 2 ? std::string(param.substr(2)) : std::string();
    switch (param.front()) {
    case 'F':
    case 'f':
        force = true;
        VORN_TRACE("/F parameter forcing Vorn to FIX rights", 0);
        break;
    case 'I':
    case 'i':
        inputFile = rest;
        VORN_TRACE("Setting input file to " + inputFile, 0);
        break;
    case 'O':
    case 'o':
        outputFile = rest;
        VORN_TRACE("Setting output file to " + outputFile, 0);
        break;
    default:
        break;
    }
}

void ParseVornCommandLine(std::string_view commandLine, CVornCommandLineInfo& info) {
    const std::vector<std::string> arguments = platform::CommandLine::split(commandLine);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool isFlag = !argument.empty() && (argument.front() == '/' || argument.front() == '-');
        const std::string_view param =
            isFlag ? std::string_view(argument).substr(1) : std::string_view(argument);
        info.ParseParam(param, isFlag, i + 1 == arguments.size());
    }
}

int VornInitInstance(std::string_view commandLine, const VornEnvironment& environment, CVornLog& log) {
    // The log is there before anything else runs and serves the whole process.
    CVornLog::SetCurrent(&log);
    log.Open(TraceFileNameFromCommandLine(commandLine));

    CVornCommandLineInfo info;
    ParseVornCommandLine(commandLine, info);

    {
        CVornHandler handler(info.inputFile, info.outputFile, info.force, environment);
        handler.DoWork(); // the records tell the outcome; the status does not
    }
    // The tool never shows a window: start-up ends the program here.
    return 0;
}

} // namespace vorn
