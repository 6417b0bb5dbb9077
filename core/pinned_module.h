// A module file held open together with every folder above it, under the one final path
// that names it: while it is held, neither the file nor any folder of that path can be
// written, renamed or deleted by a Windows process, and no link lies in the path.
#ifndef QZ_PINNED_MODULE_H
#define QZ_PINNED_MODULE_H

#include "handles.h"

namespace qz {

// The folders of one path from the volume root down, each opened without FILE_SHARE_DELETE,
// which keeps it from being renamed or deleted until it is let go.
class PinnedFolders {
public:
    PinnedFolders() = default;
    PinnedFolders(const PinnedFolders&) = delete;
    PinnedFolders& operator=(const PinnedFolders&) = delete;

    // Holds every folder of `file`'s path (an absolute path without the "\\?\" prefix),
    // root first, and checks that the innermost one is the folder the path names, with no
    // link on the way. False when one cannot be held or a link was found.
    bool Pin(const wchar_t* file);
    void Release();

    // Whether the entry `name` of the innermost folder held is `file` itself: the file
    // index the folder's listing gives for that name is the held file's.
    bool InnermostHolds(const wchar_t* name, HANDLE file) const;

private:
    // Each folder name takes a character and a separator.
    static constexpr size_t kMaxFolders = MAX_PATH / 2;
    UniqueFile folders_[kMaxFolders];
    size_t count_ = 0;
};

// The final form of the path of an open file: links resolved, one spelling, and the
// "\\?\" prefix gone as the loader records a module's name ("\\?\UNC\" becomes "\\").
// False when that is no absolute path of fewer than MAX_PATH characters.
bool FinalPathOf(HANDLE file, wchar_t (&path)[MAX_PATH]);

// What pinning a module file found.
enum class PinResult {
    Pinned,   // held, with its folders, under its final path
    Missing,  // no file at the path
    Refused,  // the file or a folder cannot be held, or the final path does not name it
};

// Opens the file at `path` shared for reading only into `file`, turns `path` into its
// final path, pins the folders of that path, and makes sure the file the final path now
// names is the file held. On Refused nothing is held.
PinResult PinModuleFile(wchar_t (&path)[MAX_PATH], UniqueFile& file, PinnedFolders& folders);

}  // namespace qz

#endif
