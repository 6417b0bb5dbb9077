// One activation cycle of an in-process component, created, released and unloaded again:
// through the component registry against COM through the system's class registry.
#include "pairs.h"

#include "qzframework.h"

#include "fixture_component.h"

#include <objbase.h>

#include <cstdio>
#include <string>

namespace qzbench {
namespace {

// Times twenty create, release and unload cycles of one fixture class through QZCreateInstance
// against the same cycles through CoCreateInstance. ActivationPair registers the class for both
// sides, hands the bench two Sides that differ in little but the calls they make, and then takes
// the registrations away again. Both sides share one check, which asks whether the fixture's
// module has left the process.
constexpr char kPairName[] = "activation / CoCreateInstance";
// Cycles per timed call: one cycle is short against the counter's resolution.
constexpr int kCycles = 20;

// A well-behaved component that answers DllCanUnloadNow with yes once its object is gone.
constexpr char kFixture[] = "comp_unload_ctl.dll";

// GetModuleHandleA takes no reference on the module, so asking does not itself keep it loaded.
bool Unloaded(const std::string& path) { return GetModuleHandleA(path.c_str()) == nullptr; }

bool RegisterWithSystem(const std::string& classKey, const std::string& path) {
    // The && chain stops at the first write that fails; ActivationPair removes whatever part of
    // the key was written. The Apartment model matches the apartment that main enters, so COM can
    // create the object there without a proxy.
    return WriteString(HKEY_CLASSES_ROOT, classKey, nullptr, "QZBench fixture component") &&
           WriteString(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", nullptr, path) &&
           WriteString(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel", "Apartment");
}

bool RegisterWithModule(const std::string& path) {
    const std::string componentKey = std::string(QZ_KEY_COMPONENT_ROOT) + GuidText(kFixtureClsid);
    return WriteString(HKEY_LOCAL_MACHINE, componentKey, nullptr, "QZBench fixture component") &&
           WriteString(HKEY_LOCAL_MACHINE, componentKey, QZ_VALUE_FILE, path);
}

}  // namespace

void ActivationPair(Context& context) {
    const std::string size = std::to_string(kCycles) + " cycles";
    // Asked before anything is written, so a run that filters this pair out leaves both registries
    // alone.
    if (!context.bench.Selected(kPairName, size)) return;
    const std::string path = BesideProgram(kFixture);
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        std::fprintf(stderr, "activation: %s is missing (built with the tests), skipped\n", path.c_str());
        return;
    }
    const std::string classKey = "CLSID\\" + GuidText(kFixtureClsid);
    // The order matters: RegisterWithModule writes under HKEY_LOCAL_MACHINE, so the redirection
    // has to be in place first for its keys to land in the sandbox.
    if (!RegisterWithSystem(classKey, path) || !context.sandbox.RedirectMachine() || !RegisterWithModule(path)) {
        std::fprintf(stderr, "activation: cannot register the fixture component\n");
    } else {
        // The check: the module was really unloaded, so every cycle loads it afresh.
        const auto unloaded = [path] { return Unloaded(path); };
        const Side module{"QZCreateInstance", nullptr,
                          [] {
                              for (int i = 0; i < kCycles; ++i) {
                                  IUnknown* object = nullptr;
                                  if (QZCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                       reinterpret_cast<void**>(&object)) != QZ_S_OK) {
                                      return false;
                                  }
                                  // The object must be gone before the libraries are freed,
                                  // because its module agrees to unload only then. With the two
                                  // calls swapped, later cycles would find the module still loaded
                                  // and leave the loading out of the time.
                                  object->Release();
                                  QZFreeUnusedLibraries();
                              }
                              return true;
                          },
                          unloaded};
        const Side system{"CoCreateInstance", nullptr,
                          [] {
                              for (int i = 0; i < kCycles; ++i) {
                                  IUnknown* object = nullptr;
                                  if (FAILED(CoCreateInstance(kFixtureClsid, nullptr, CLSCTX_INPROC_SERVER,
                                                              IID_IUnknown, reinterpret_cast<void**>(&object)))) {
                                      return false;
                                  }
                                  object->Release();
                                  CoFreeUnusedLibraries();
                              }
                              return true;
                          },
                          unloaded};
        // A limit of 1.0 means the module's median ratio may at most equal the system's time. The
        // result can be ignored here because the bench counts failures itself.
        context.bench.Compare({kPairName, size, module, system, 1.0});
    }
    // Reached after a failed registration too, so a half-written class does not stay behind.
    context.sandbox.Restore();
    RemoveTree(HKEY_CLASSES_ROOT, classKey.c_str());
}

}  // namespace qzbench
