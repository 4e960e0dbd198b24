#pragma once
// What the fuzz targets share: a broken rule aborts (the fuzzer reports it as a crash), a scratch
// folder of the process for parsers that read files, and the input cut into the parts of a
// multi-file input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Aborts, naming the rule, when `condition` is false.
inline void require(bool condition, const char* rule = "") {
    if (!condition) {
        std::fprintf(stderr, "broken rule: %s\n", rule);
        std::abort();
    }
}

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process below the system's temporary folder, removed when the process ends.
class ScratchFolder {
public:
    ScratchFolder() {
        path_ = std::filesystem::temp_directory_path() / ("rh-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    require(static_cast<bool>(out.flush()));
}

// The input cut at each `separator` line ("\n====\n" between two parts); at most `count` parts,
// the last holding the rest, missing ones empty.
inline std::vector<std::string> parts(std::string_view input, std::size_t count,
                                      std::string_view separator = "\n====\n") {
    std::vector<std::string> out;
    while (out.size() + 1 < count) {
        const std::size_t at = input.find(separator);
        if (at == std::string_view::npos) {
            break;
        }
        out.emplace_back(input.substr(0, at));
        input.remove_prefix(at + separator.size());
    }
    out.emplace_back(input);
    out.resize(count);
    return out;
}

} // namespace fuzz
