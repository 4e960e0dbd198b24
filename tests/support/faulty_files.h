/*
 * Puts a fault plan in front of a file system and of the files it opens. Each method first reports
 * its call to the plan, which may raise there and then; otherwise passOn decides whether the
 * target is called or a neutral result is returned. A file opened here is wrapped as well and
 * given the same plan, so calls on the file system and on its files land in one record, in the
 * order made. The plan is held by reference and must outlive both wrappers.
 */
#pragma once
// The file system under the fault plan: every FileSystem call and, on an opened file, "write",
// "read", "flush" and "close" (path: the file or folder; second: the destination of a copy or move).
// Refused: false, an empty listing, the end of the file.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/filesystem.h"
#include "tests/support/fault_plan.h"

namespace testing_support {

// The calls on an opened file carry no path, so the one given at opening is reported with each of
// them. This lets a fault on "write" with the path "*.log" strike only log files.
class FaultyOpenFile : public platform::OpenFile {
public:
    FaultyOpenFile(std::unique_ptr<platform::OpenFile> target, FaultPlan& plan, std::string path)
        : target_(std::move(target)), plan_(plan), path_(std::move(path)) {}
    // With fromCall 2 and once set, the first matching write reaches the target, the second fails
    // and the third goes through again; without once, the third fails too. The count belongs to
    // the fault, so writes to several matching files add up.
    void write(std::string_view bytes) override {
        if (passOn(plan_.enter("write", path_))) {
            target_->write(bytes);
        }
    }
    std::string read(std::size_t max) override {
        // When the call is not passed on, the target is not read at all, so a later read that does
        // pass continues where the last real one stopped.
        return passOn(plan_.enter("read", path_)) ? target_->read(max) : std::string();
    }
    void flush() override {
        if (passOn(plan_.enter("flush", path_))) {
            target_->flush();
        }
    }
    // If the plan raises or skips, the target is not closed here and lives on until this object is
    // destroyed. Destruction does not go through this method, so a file dropped without close()
    // leaves no "close" in the record.
    void close() override {
        if (passOn(plan_.enter("close", path_))) {
            target_->close();
        }
    }

private:
    std::unique_ptr<platform::OpenFile> target_;
    FaultPlan& plan_;
    // An owned copy, since open() receives only a view that may not outlast the call.
    std::string path_;
};

class FaultyFileSystem : public platform::FileSystemWrapper {
public:
    FaultyFileSystem(platform::FileSystem& target, FaultPlan& plan)
        : FileSystemWrapper(target), plan_(plan) {}
    // The plan is asked first, so the call is recorded even when the target is not consulted. A
    // const method can still do this because the plan is a reference, not part of this object's
    // own state.
    bool fileExists(std::string_view p) const override {
        return passOn(plan_.enter("fileExists", p)) && target_.fileExists(p);
    }
    bool folderExists(std::string_view p) const override {
        return passOn(plan_.enter("folderExists", p)) && target_.folderExists(p);
    }
    // Both paths go to the plan, and a fault matches on either: "*.bak" strikes a copy from a.txt
    // to b.bak. When the copy is not passed on, the observer is never handed to the target.
    void copyFile(std::string_view s, std::string_view d, bool o,
                  const platform::CopyObserver& ob = {}) override {
        if (passOn(plan_.enter("copyFile", s, d))) {
            target_.copyFile(s, d, o, ob);
        }
    }
    void deleteFile(std::string_view p, bool f) override {
        if (passOn(plan_.enter("deleteFile", p))) {
            target_.deleteFile(p, f);
        }
    }
    void createFolder(std::string_view p) override {
        if (passOn(plan_.enter("createFolder", p))) {
            target_.createFolder(p);
        }
    }
    void deleteFolder(std::string_view p, bool f) override {
        if (passOn(plan_.enter("deleteFolder", p))) {
            target_.deleteFolder(p, f);
        }
    }
    // The plan sees one call with the two folder paths, not one for each file copied, so a fault
    // on "copyFile" does not strike inside it.
    void copyFolder(std::string_view s, std::string_view d, bool o,
                    const platform::CopyObserver& ob = {}) override {
        if (passOn(plan_.enter("copyFolder", s, d))) {
            target_.copyFolder(s, d, o, ob);
        }
    }
    std::vector<platform::FolderEntry> listFolder(std::string_view p) const override {
        return passOn(plan_.enter("listFolder", p)) ? target_.listFolder(p)
                                                    : std::vector<platform::FolderEntry>{};
    }
    // The 0 stands in for a skipped call; checkFault does not let a fault on "attributes" refuse.
    std::uint32_t attributes(std::string_view p) const override {
        return passOn(plan_.enter("attributes", p)) ? target_.attributes(p) : 0;
    }
    void setAttributes(std::string_view p, std::uint32_t a) override {
        if (passOn(plan_.enter("setAttributes", p))) {
            target_.setAttributes(p, a);
        }
    }
    std::chrono::system_clock::time_point modificationTime(std::string_view p) const override {
        return passOn(plan_.enter("modificationTime", p)) ? target_.modificationTime(p)
                                                          : std::chrono::system_clock::time_point{};
    }
    std::uint64_t fileSize(std::string_view p) const override {
        return passOn(plan_.enter("fileSize", p)) ? target_.fileSize(p) : 0;
    }
    void move(std::string_view s, std::string_view d) override {
        if (passOn(plan_.enter("move", s, d))) {
            target_.move(s, d);
        }
    }
    void replaceFile(std::string_view s, std::string_view d) override {
        if (passOn(plan_.enter("replaceFile", s, d))) {
            target_.replaceFile(s, d);
        }
    }
    // The call is noted before the target opens anything, so an injected error leaves no file
    // open. A skipped open gives null, which the caller must be ready for.
    std::unique_ptr<platform::OpenFile> open(std::string_view p, platform::OpenMode m) override {
        if (!passOn(plan_.enter("open", p))) {
            return nullptr;
        }
        return std::make_unique<FaultyOpenFile>(target_.open(p, m), plan_, std::string(p));
    }

private:
    FaultPlan& plan_;
};

} // namespace testing_support
