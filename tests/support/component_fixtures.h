// Loading the component fixture modules and reading what they recorded.
#ifndef QZ_TEST_COMPONENT_FIXTURES_H
#define QZ_TEST_COMPONENT_FIXTURES_H

#include "fixture_component.h"
#include "handles.h"
#include "test_guids.h"

#include <string>

namespace qztest {

// The full path of a fixture module: <executable directory>\<name>.dll.
std::string FixturePath(const char* name);

// The record of the loaded module at `path`, or null when no such module is loaded.
FixtureCalls* LoadedFixtureState(const std::string& path);
bool IsModuleLoaded(const std::string& path);

// Holds a reference of its own on a fixture module for its lifetime, so that the
// record stays readable whatever the code under test does with its references.
class HeldFixture {
public:
    explicit HeldFixture(const std::string& path);
    HeldFixture(const HeldFixture&) = delete;
    HeldFixture& operator=(const HeldFixture&) = delete;

    FixtureCalls* calls() const { return calls_; }
    // Gives the reference back early; true when FreeLibrary succeeded.
    bool Release();

private:
    qz::UniqueModule module_;
    FixtureCalls* calls_ = nullptr;
};

// Makes `malloc` of one module fail once, on the first call after Arm(), by swapping
// the module's import of msvcrt's malloc for the lifetime of the object. The way to
// show what a module does when it runs out of memory at one exact point.
class MallocFailure {
public:
    explicit MallocFailure(HMODULE module);
    ~MallocFailure();
    MallocFailure(const MallocFailure&) = delete;
    MallocFailure& operator=(const MallocFailure&) = delete;

    bool installed() const { return slot_ != nullptr; }
    static void __cdecl Arm();
    // Failures handed out since installation.
    static LONG failures();

private:
    void** slot_ = nullptr;
    void* original_ = nullptr;
};

}  // namespace qztest

#endif
