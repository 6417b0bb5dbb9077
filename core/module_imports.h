// The names of the modules a portable-executable file imports statically, read from the
// open file itself, PE32 and PE32+ alike.
#ifndef QZ_MODULE_IMPORTS_H
#define QZ_MODULE_IMPORTS_H

#include <windows.h>

#include <string>
#include <vector>

namespace qz {

// The import directory's module names in the order the file lists them. False for a file
// that is no image this reader can follow (its imports then cannot be vouched for).
// May throw std::bad_alloc.
// On false, `names` holds those listed before the entry that could not be read.
bool ReadImportedModules(HANDLE file, std::vector<std::string>& names);

// What loading a module brings in besides itself: the modules its import directory names,
// in the order the file lists them, and the modules its exports forward to (each once).
struct ModuleDependencies {
    std::vector<std::string> imports;
    std::vector<std::string> forwarders;
};

// Both lists of the image at the open file; false as above. May throw std::bad_alloc.
bool ReadModuleDependencies(HANDLE file, ModuleDependencies& dependencies);

// The machine the image at the open file is built for (IMAGE_FILE_MACHINE_*); false for a
// file whose headers are no image this reader can follow.
bool ReadImageMachine(HANDLE file, WORD& machine);

}  // namespace qz

#endif
