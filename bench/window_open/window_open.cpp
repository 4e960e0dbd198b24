// bench_window_open [RUNS]: the time from starting a process to the first paint of the main window,
// on the demo machine. Each run starts a fresh process (this program in its child role), which
// does what Ravenhold.exe does without "Silent" (Qt, the program, the whole start-up, the window)
// and reports through a pipe when the window has painted itself; the time is taken in the parent
// from just before the process is started to the report. Start-up's notices are answered at once
// by a stand-in for the user, so that the time is the program's own.
//
// The machine is RAVENHOLD_MACHINE when set (a demo machine), else a demo machine provisioned in
// a temporary folder and removed afterwards. The window is drawn on the display when there is one
// (DISPLAY, e.g. under xvfb-run), else on Qt's offscreen platform. Prints every run and the best,
// median and worst times.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_common/figure.h"
#include "platform/machine.h"
#include "ravenhold/backup/mainwindow/qt/interactive.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int child(int reportFd, int argc, char** argv) {
    const auto probe = platform::Machine::fromEnvironment();
    const auto machine = platform::Machine::open(
        probe->config().directory, probe->paths().toHost("C:\\Program Files\\Tarnwick\\Ravenhold"));
    QTimer* answerer = nullptr;
    ravenhold::InteractiveOptions options;
    options.onQtStarted = [&] {
        answerer = new QTimer;
        QObject::connect(answerer, &QTimer::timeout, [] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->buttons().constFirst()->click();
            }
        });
        answerer->start(0);
    };
    options.onFirstPaint = [reportFd] {
        const char painted = 'p';
        [[maybe_unused]] const auto written = ::write(reportFd, &painted, 1);
        std::_Exit(0); // the options are not saved: the machine stays as it was
    };
    return ravenhold::RunMainWindow(*machine, "", argc, argv, options);
}

int run(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts `argv` and waits for it; its exit code.
int startAndWait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return 127;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return run(status);
}

// One timed start; milliseconds to the first paint, or a negative number when it failed.
double timedStart(const std::string& self) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    std::string selfArg = self;
    std::string role = "--child";
    std::string fd = std::to_string(fds[1]);
    char* argv[] = {selfArg.data(), role.data(), fd.data(), nullptr};
    const auto began = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    ::close(fds[1]);
    char report = 0;
    const bool painted = ::read(fds[0], &report, 1) == 1;
    const auto ended = Clock::now();
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!painted) {
        std::fprintf(stderr, "bench_window_open: the window did not paint (exit code %d)\n", run(status));
        return -1;
    }
    return std::chrono::duration<double, std::milli>(ended - began).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--child") {
        return child(std::atoi(argv[2]), argc, argv);
    }
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 10;
    const std::string self = fs::canonical("/proc/self/exe").string();

    fs::path provisioned;
    if (const char* m = std::getenv("RAVENHOLD_MACHINE"); m == nullptr || *m == '\0') {
        provisioned = fs::temp_directory_path() / ("bench-window-open-" + std::to_string(::getpid()));
        if (startAndWait({RH_TOOLS_DIR "/provision-machine", provisioned.string()}) != 0) {
            std::fprintf(stderr, "bench_window_open: the demo machine could not be provisioned\n");
            return 2;
        }
        ::setenv("RAVENHOLD_MACHINE", provisioned.c_str(), 1);
    }
    const char* display = std::getenv("DISPLAY");
    if ((display == nullptr || *display == '\0') && std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::printf("main window, process start to first paint (%s, %d runs)\n",
                platform != nullptr ? platform : "display", runs);

    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = timedStart(self);
        if (ms < 0) {
            break;
        }
        std::printf("  run %2d: %7.1f ms\n", i + 1, ms);
        times.push_back(ms);
    }
    if (!provisioned.empty()) {
        std::error_code ec;
        fs::remove_all(provisioned, ec);
    }
    if (times.size() != static_cast<std::size_t>(runs)) {
        return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("best %.1f ms, median %.1f ms, worst %.1f ms\n", times.front(), times[times.size() / 2],
                times.back());
    bench::printFigure("main window, start to first paint (median)", times[times.size() / 2], "ms", "<= 500",
                       times[times.size() / 2] <= 500);
    return 0;
}
