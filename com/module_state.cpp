// The server's counts, changed by interlocked operations only.
#include "module_state.h"

namespace qz {
namespace {

HINSTANCE g_instance = nullptr;
volatile LONG g_liveObjects = 0;
volatile LONG g_locks = 0;

}  // namespace

HINSTANCE ModuleInstance() { return g_instance; }
void SetModuleInstance(HINSTANCE instance) { g_instance = instance; }

void ObjectCreated() { InterlockedIncrement(&g_liveObjects); }
void ObjectDestroyed() { InterlockedDecrement(&g_liveObjects); }
void LockModule() { InterlockedIncrement(&g_locks); }
void UnlockModule() { InterlockedDecrement(&g_locks); }

// The two counts are read one after the other without a lock, so the answer is only a snapshot. A
// lock balance of -1 counts as unlocked, just as 0 does.
bool ModuleInUse() { return g_liveObjects != 0 || g_locks > 0; }

}  // namespace qz
