// Module-wide state of the in-process server: its own handle and the two counts that
// decide whether it may be unloaded.
#ifndef QZ_MODULE_STATE_H
#define QZ_MODULE_STATE_H

#include <windows.h>

namespace qz {

// The module's own handle, stored at process attach.
HINSTANCE ModuleInstance();
void SetModuleInstance(HINSTANCE instance);

// Served objects in existence (class factories not counted).
void ObjectCreated();
void ObjectDestroyed();
// Balance of LockServer calls; nothing stops it from going below zero.
void LockModule();
void UnlockModule();

// True while a served object exists or a positive lock balance is held.
bool ModuleInUse();

}  // namespace qz

#endif
