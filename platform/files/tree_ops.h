#pragma once
// Whole folder trees: the recursive copy and delete behind CopyFolder and DeleteFolder. They work on
// open directory descriptors, one level at a time, and never follow a symbolic link out of the tree:
// a link is deleted as a link, and copied as a link unless the copy's observer asks for the links that
// lead inside the tree to be resolved (CopyObserver::resolveLinksInside), so nothing outside the tree
// is read or removed.
// Internal to platform/files.

#include <string>

#include "platform/files/host_io.h"

namespace platform::files_detail {

// Copies the contents of the folder `srcDir` into the folder `dstDir`. `dstFresh` says that the
// destination was just created (empty), so no name in it needs looking up. Otherwise names are
// matched without regard to letter case: an existing file raises 58 unless `overwrite`, a read-only
// one 70, a folder in the place of a file 70 and a file in the place of a folder 58. Folders created
// here get the source's permission bits, modification time and stored attributes. `windowsPath` is
// the source folder's Windows path, for progress reports, and `dstWindowsPath` the destination's, for
// the observer's `copied`. Links are copied as the observer asks (see CopyObserver). Stops at the
// first failure.
void copyTreeContents(int srcDir, int dstDir, bool dstFresh, bool overwrite, const std::string& windowsPath,
                      const std::string& dstWindowsPath, CopyState& state);

// Gives a folder created by the copy the permission bits, modification time and stored attributes
// of its source.
void copyFolderMetadata(int srcDir, const struct stat& srcSt, int dstDir);

// Deletes everything inside the folder `dir`. Without `force` a read-only file or folder raises 70
// and what was deleted before it stays deleted.
void deleteTreeContents(int dir, bool force);

} // namespace platform::files_detail
