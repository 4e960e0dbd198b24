#pragma once
// What the benchmarks share: a scratch folder that goes when they end, files of bytes that do not
// compress, the programs they compare against, and the median of their timings.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/core/machine_config.h"
#include "platform/core/paths.h"
#include "platform/files/filesystem.h"

namespace bench {

// A fresh folder "<prefix>-XXXXXX" under `parent`, removed with everything in it when the object
// goes (also after a failure). Throws std::runtime_error when it cannot be made.
class ScratchFolder {
public:
    ScratchFolder(const std::filesystem::path& parent, const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A machine in a scratch folder with one drive, T:, at "<folder>/drive_t" (created), and the file
// system over it. Throws what loading the machine throws.
class DriveT {
public:
    explicit DriveT(const std::filesystem::path& scratchFolder);
    DriveT(const DriveT&) = delete;
    DriveT& operator=(const DriveT&) = delete;
    const std::filesystem::path& root() const { return root_; }
    platform::FileSystem& files() const { return *files_; }

private:
    std::filesystem::path root_;
    platform::MachineConfig config_;
    platform::Paths paths_;
    std::unique_ptr<platform::FileSystem> files_;
};

// Where scratch folders go unless a benchmark is told otherwise: $TMPDIR, else /tmp.
std::filesystem::path defaultScratchParent();

// Writes `size` bytes drawn from `random` (which do not compress) to `file`, creating its folders.
// Throws std::runtime_error when the file cannot be written.
void writeRandomFile(const std::filesystem::path& file, std::size_t size, std::mt19937_64& random);

// Runs a program found on the PATH with `args` (the program's name first), in `folder` when one is
// given, and waits for it. Its exit code; -1 when it could not start or ended by a signal.
int runProgram(std::vector<std::string> args, const std::filesystem::path& folder = {});

// The command line of a benchmark over generated files: --files N, --megabytes M, --repetitions R,
// --dir PARENT (where its scratch folder goes), each followed by its value.
struct SizeOptions {
    std::size_t files = 0;
    std::size_t megabytes = 0;
    int repetitions = 5;
    std::filesystem::path parent = defaultScratchParent();
};

// Reads the pairs of `argv` into `options`, handing any other key with its value to `other` (which
// answers false for a key it does not know either). On an unknown key, a key without a value, or no
// files or repetitions, prints `usage` and ends the program with exit code 2.
void parseSizeOptions(int argc, char** argv, SizeOptions& options, const char* usage,
                      const std::function<bool(const std::string& key, const char* value)>& other = {});

// Runs `work` in a child process and waits for it, so that its memory does not count towards this
// process's peak. True when it ended without throwing; what it threw is printed.
bool runInChild(const std::function<void()>& work);

// The median of `times` (the mean of the middle two for an even count); 0 for none.
double median(std::vector<double> times);

// The floor a backup run is measured against: the system's own tools doing the run's copies of a
// host whose root folder is `root` (Kovra's folder of drive C:) and whose databases lie in
// `databases`: `cp -a` of the routing rules, the switch files, the greetings, the default
// greetings and the event-monitoring database, and the sqlite3 shell's ".backup" of KovraDB and
// ReportDB, into `out` (created). True when every tool succeeded.
bool copyHostWithTools(const std::filesystem::path& root, const std::filesystem::path& databases,
                       const std::filesystem::path& out);

} // namespace bench
