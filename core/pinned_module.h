// A module file held open together with every folder above it, under the one final path
// that names it: while it is held, neither the file nor any folder of that path can be
// written, renamed or deleted by a Windows process, and no link lies in the path.
#ifndef QZ_PINNED_MODULE_H
#define QZ_PINNED_MODULE_H

#include "handles.h"
#include "refusal.h"

#include <string>
#include <vector>

namespace qz {

// What a folder of the path is opened with: the right to pass through it, and no right to
// list or read it, which still takes part in sharing, so that without FILE_SHARE_DELETE
// nobody can rename or delete it while it is held. Others may list it and create files in
// it. (FILE_READ_ATTRIBUTES alone takes no part in sharing and blocks nothing.)
constexpr DWORD kFolderPinAccess = FILE_TRAVERSE | SYNCHRONIZE;
constexpr DWORD kFolderPinSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The folders of one path from the volume root down, each held before the next one is
// looked up in it.
class PinnedFolders {
public:
    PinnedFolders() = default;
    PinnedFolders(const PinnedFolders&) = delete;
    PinnedFolders& operator=(const PinnedFolders&) = delete;

    // Holds every folder of `folder` (an absolute path without the "\\?\" prefix), root
    // first, and its final path into `final`. Refusal::None when all are held, else why
    // one was not (ModuleMissing for a folder that is not there); nothing is then held.
    Refusal Pin(const std::wstring& folder, std::wstring& final);
    void Release() { folders_.clear(); }

private:
    std::vector<UniqueFile> folders_;
};

// The final form of the path of an open file: links resolved, one spelling, and the
// "\\?\" prefix gone as the loader records a module's name ("\\?\UNC\" becomes "\\").
// False when that is no absolute path.
bool FinalPathOf(HANDLE file, std::wstring& path);

// A path in the form the file functions and the loader take whatever its length: with the
// "\\?\" prefix ("\\?\UNC\" for a share) once it is too long for the plain form.
std::wstring OpenableForm(const std::wstring& path);

// The same for the text GetFinalPathNameByHandleW gives.
bool StripFinalPathPrefix(const wchar_t* final, std::wstring& path);

// Pins the module file at `path` (absolute, without prefix): its folders from the root
// down, then the file, opened for reading and shared for reading only, through those held
// folders. `path` becomes the final path. Refusal::None with everything held; else the
// cause, with nothing held. A path that moved, or an open that met another's handle
// without sharing, is tried again a few times, briefly apart.
Refusal PinModuleFile(std::wstring& path, UniqueFile& file, PinnedFolders& folders);

// Called at the start of each attempt with the path about to be pinned and the attempt's
// number: a seam for the tests that move things between attempts. Null in the product.
using PinAttemptSeam = void (*)(const wchar_t* path, int attempt);
extern PinAttemptSeam g_pinAttemptSeam;

}  // namespace qz

#endif
