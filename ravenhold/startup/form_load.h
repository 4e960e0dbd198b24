#pragma once
// Start-up (Form_Load of the main window): prepares the process, reads the command line and the
// host version, runs the start-up checks, loads the saved options, and then either leaves the
// window to the user or, in silent mode, runs the backup at once, which ends the program.
//
// Every step is guarded. An interactive start-up that meets an unexpected failure hands
// "(error) in form load routine: " + description to the log (no log is open yet, so the line is
// lost) and goes on; a silent start-up writes one error entry to the application event log and is
// abandoned, and the program ends (exit code 2) without a backup.

#include <functional>

namespace ravenhold {

class Program;

class StartUp {
public:
    explicit StartUp(Program& program);
    void Form_Load();

private:
    // Runs one step under the error policy; false when a silent start-up has been abandoned.
    bool step(const std::function<void()>& statement);
    void clearReadOnlyProgramFiles();
    // False, after saying so on standard error, in the event log and (interactively) in a box,
    // when the registry hive is damaged (error 1009 naming the file and line).
    bool hiveReadable();

    Program& program_;
};

} // namespace ravenhold
