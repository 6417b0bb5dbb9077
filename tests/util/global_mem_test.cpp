// CQZGlobalMemObj through the import library: named blocks shared between objects and
// processes, unnamed blocks, failures, Destroy, a second Create, and assignment between objects.
#include "qzframework.h"

#include "child_process.h"
#include "handle_count.h"
#include "handles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using qztest::CountProcessHandles;
using qztest::RunChild;

namespace {

// Preset before a call to tell "not written" from "written as 0". Create and Destroy are expected
// to leave the error variable alone on success, which a preset of 0 could not show.
constexpr DWORD kUntouched = 0xA5A5A5A5;
// Neither TRUE nor FALSE, so either value found afterwards was written by Create.
constexpr BOOL kFlagUntouched = 7;

// A block name no other test or suite uses.
std::string UniqueName(const char* what) {
    // The process id keeps test runs side by side apart and the counter keeps calls apart, as in
    // QZTest.GlobalMem.Shared.1234.1. No call repeats a name, so two users of one block must pass
    // the string along, as the parent does to its child.
    static unsigned counter = 0;
    return std::string("QZTest.GlobalMem.") + what + "." + std::to_string(GetCurrentProcessId()) + "." +
           std::to_string(++counter);
}

// True while a view of a mapping starts at this address.
bool IsMappedView(LPVOID address) {
    // A freed address reports MEM_FREE and heap memory is not MEM_MAPPED, so both fail the test.
    // The AllocationBase comparison also rejects an address inside a view. It cannot tell which
    // mapping is there: another view that later lands on the same address also gives true.
    MEMORY_BASIC_INFORMATION info;
    return VirtualQuery(address, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT &&
           info.Type == MEM_MAPPED && info.AllocationBase == address;
}

// Runs in the child process. Each step that can fail has its own exit code, 10 to 14, so the
// parent's failed comparison with 0 names the step.
QZ_CHILD_ROLE(OpenSharedBlock) {
    if (arguments.size() != 1) return 10;
    CQZGlobalMemObj block;
    BOOL existed = kFlagUntouched;
    DWORD error = kUntouched;
    // A smaller size than the creator's: the existing block keeps its size and is mapped whole.
    auto* bytes = static_cast<char*>(block.Create(16, arguments[0].c_str(), &existed, &error));
    if (!bytes) return 11;
    if (existed != TRUE) return 12;
    // Byte 4000 lies far past the 16 bytes asked for above but inside the creator's 4096, which
    // shows that the request did not shrink the block.
    if (std::strcmp(bytes, "from the parent") != 0 || bytes[4000] != 'P') return 13;
    // Offset 100 keeps clear of the parent's text, which takes 16 bytes with its NUL.
    std::strcpy(bytes + 100, "from the child");
    if (!block.Destroy(&error) || error != kUntouched) return 14;
    return 0;
}

TEST(GlobalMem, ANamedBlockIsSharedWithAnotherProcess) {
    const std::string name = UniqueName("Shared");
    CQZGlobalMemObj block;
    BOOL existed = kFlagUntouched;
    DWORD error = kUntouched;
    auto* bytes = static_cast<char*>(block.Create(4096, name.c_str(), &existed, &error));
    ASSERT_NE(nullptr, bytes) << error;
    EXPECT_EQ(FALSE, existed);
    EXPECT_EQ(kUntouched, error);
    std::strcpy(bytes, "from the parent");
    bytes[4000] = 'P';

    // The parent keeps its block open throughout, since a named mapping vanishes with its last
    // handle and view. The child has destroyed its own object and exited by the time its text is
    // read below, so that Destroy gave up only the child's share.
    EXPECT_EQ(0, RunChild("OpenSharedBlock", {name}));
    EXPECT_STREQ("from the child", bytes + 100);
    EXPECT_TRUE(block.Destroy(&error));
}

TEST(GlobalMem, TwoObjectsOfOneNameSeeTheSameBytes) {
    const std::string name = UniqueName("Twice");
    CQZGlobalMemObj first;
    auto second = std::make_unique<CQZGlobalMemObj>();
    BOOL existed = kFlagUntouched;
    auto* a = static_cast<char*>(first.Create(64, name.c_str(), &existed, nullptr));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(FALSE, existed);
    // The flag still holds FALSE from the first Create, so the TRUE checked below must come from
    // this call.
    auto* b = static_cast<char*>(second->Create(64, name.c_str(), &existed, nullptr));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(TRUE, existed);
    std::strcpy(a, "written through the first");
    EXPECT_STREQ("written through the first", b);
    EXPECT_TRUE(second->Destroy(nullptr));
    EXPECT_TRUE(first.Destroy(nullptr));
}

TEST(GlobalMem, UnnamedBlocksArePrivateToTheirObject) {
    CQZGlobalMemObj first, second;
    BOOL existed = kFlagUntouched;
    DWORD error = kUntouched;
    auto* a = static_cast<char*>(first.Create(64, nullptr, &existed, &error));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(FALSE, existed);
    EXPECT_EQ(kUntouched, error);
    // Preset again, or the FALSE left by the first Create would pass for an answer of the second.
    existed = kFlagUntouched;
    auto* b = static_cast<char*>(second.Create(64, nullptr, &existed, nullptr));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(FALSE, existed);
    // Both texts start at offset 0. If the two objects shared memory, the second copy would turn
    // "first" into "second".
    std::strcpy(a, "first");
    std::strcpy(b, "second");
    EXPECT_STREQ("first", a);
    EXPECT_TRUE(first.Destroy(nullptr));
    EXPECT_TRUE(second.Destroy(nullptr));
}

TEST(GlobalMem, DestroyReleasesOnceThenFailsWithTheSystemsError) {
    CQZGlobalMemObj block;
    LPVOID view = block.Create(4096, UniqueName("Destroy").c_str(), nullptr, nullptr);
    ASSERT_NE(nullptr, view);
    // Checked before Destroy, so that the opposite result afterwards is known to be its doing.
    ASSERT_TRUE(IsMappedView(view));

    DWORD error = kUntouched;
    EXPECT_EQ(TRUE, block.Destroy(&error));
    EXPECT_EQ(kUntouched, error);
    EXPECT_FALSE(IsMappedView(view));

    EXPECT_EQ(FALSE, block.Destroy(&error));
    EXPECT_NE(kUntouched, error);
    EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), error);
    // The exact code is not fixed by the test. It is kept to show that an emptied object and one
    // that never held a block fail in the same way.
    const DWORD nullAddressError = error;

    CQZGlobalMemObj never;
    error = kUntouched;
    EXPECT_EQ(FALSE, never.Destroy(&error));
    EXPECT_EQ(nullAddressError, error);
    EXPECT_EQ(FALSE, never.Destroy(nullptr));

    // An emptied object can create again.
    EXPECT_NE(nullptr, block.Create(16, nullptr, nullptr, nullptr));
    EXPECT_TRUE(block.Destroy(nullptr));
}

TEST(GlobalMem, FailedCreatesReportTheCodeAndLeakNoHandle) {
    const std::string eventName = UniqueName("Event");
    // Events and file mappings share one namespace of kernel object names, so a mapping cannot be
    // created under this name and the system answers ERROR_INVALID_HANDLE. The event must live
    // until the last round of cases.
    const qz::UniqueKernelHandle event(CreateEventA(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(event);
    // Holds a block through all the refused creates; the last case calls Create on this object,
    // and its view is checked at the end.
    CQZGlobalMemObj holder;
    LPVOID held = holder.Create(64, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, held);
    const std::string zeroName = UniqueName("Zero");
    struct Case {
        const char* name;
        CQZGlobalMemObj* object;
        DWORD size;
        const char* blockName;
        DWORD error;  // 0: any system code
        // Whether Create has already written the existed flag when it fails. Where it has, the
        // value must be FALSE, as no block was there before.
        bool existedWritten;
    } cases[] = {
        {"size 0", nullptr, 0, zeroName.c_str(), ERROR_INVALID_PARAMETER, false},
        {"name taken by an event", nullptr, 64, eventName.c_str(), ERROR_INVALID_HANDLE, false},
#ifndef _WIN64
        // A 32-bit size always fits the address space of a 64-bit process.
        {"more than the address space holds", nullptr, 0xF0000000u, nullptr, 0, true},
#endif
        {"size 0 on an object that holds a block", &holder, 0, nullptr, ERROR_INVALID_PARAMETER, false},
    };
    // Each case fails twice, once with out-pointers and once without. A lambda, because the same
    // round is repeated for the handle count.
    const auto createEach = [&cases] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            CQZGlobalMemObj fresh;
            // Cases without an object of their own get an empty one, new for each case, so no
            // state carries over.
            CQZGlobalMemObj& object = c.object ? *c.object : fresh;
            BOOL existed = kFlagUntouched;
            DWORD error = kUntouched;
            EXPECT_EQ(nullptr, object.Create(c.size, c.blockName, &existed, &error));
            if (c.error) {
                EXPECT_EQ(c.error, error);
            } else {
                EXPECT_NE(kUntouched, error);
                EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), error);
            }
            EXPECT_EQ(c.existedWritten ? FALSE : kFlagUntouched, existed);
            EXPECT_EQ(nullptr, object.Create(c.size, c.blockName, nullptr, nullptr)) << "null out-pointers";
        }
    };
    // One round runs before counting, so that handles the process opens once on first use are not
    // taken for a leak.
    createEach();
    const size_t handles = CountProcessHandles();
    ASSERT_GT(handles, 0u);
    // Ten rounds of two calls per case make 60 failed creates on 64-bit and 80 on 32-bit, so even
    // one handle lost per call shows up clearly in an exact comparison.
    for (int i = 0; i < 10; ++i) createEach();
    EXPECT_EQ(handles, CountProcessHandles());

    const qz::UniqueMapping zero(OpenFileMappingA(FILE_MAP_READ, FALSE, zeroName.c_str()));
    EXPECT_FALSE(zero) << "size 0 makes no mapping";
    EXPECT_TRUE(IsMappedView(held)) << "a refused create leaves the held block alone";
    EXPECT_TRUE(holder.Destroy(nullptr));
}

TEST(GlobalMem, ASecondCreateMakesANewBlockAndDestroyReleasesOnlyThat) {
    const std::string name = UniqueName("Again");
    struct Case {
        const char* name;
        const char* blockName;
        BOOL secondExisted;
    } cases[] = {
        {"unnamed", nullptr, FALSE},
        {"the same name twice", name.c_str(), TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQZGlobalMemObj block;
        auto* older = static_cast<char*>(block.Create(4096, c.blockName, nullptr, nullptr));
        ASSERT_NE(nullptr, older);
        std::strcpy(older, "older");

        BOOL existed = kFlagUntouched;
        DWORD error = kUntouched;
        auto* newer = static_cast<char*>(block.Create(4096, c.blockName, &existed, &error));
        ASSERT_NE(nullptr, newer) << error;
        // Even under one name the second Create maps a view of its own, so the addresses differ in
        // both cases.
        EXPECT_NE(older, newer);
        EXPECT_EQ(c.secondExisted, existed);
        EXPECT_EQ(kUntouched, error);
        EXPECT_TRUE(IsMappedView(older));
        EXPECT_TRUE(IsMappedView(newer));
        if (c.blockName) {
            EXPECT_STREQ("older", newer) << "one name, one block, two views";
        } else {
            // Lets the check after Destroy prove that the unnamed blocks are separate: the older
            // one must still read "older".
            std::strcpy(newer, "newer");
        }

        EXPECT_EQ(TRUE, block.Destroy(&error));
        EXPECT_EQ(kUntouched, error);
        EXPECT_FALSE(IsMappedView(newer)) << "Destroy releases the newer block";
        // An assertion rather than an expectation, because the next lines read and write through
        // this address and would crash if it were unmapped.
        ASSERT_TRUE(IsMappedView(older)) << "the older block stays mapped";
        EXPECT_STREQ("older", older);
        std::strcpy(older, "still writable");
        EXPECT_EQ(FALSE, block.Destroy(&error)) << "the record held the newer block only";

        // The older block's mapping handle is gone with the record; only its view can go.
        EXPECT_TRUE(UnmapViewOfFile(older));
    }
}

TEST(GlobalMem, AssignedObjectsShareOneBlock) {
    CQZGlobalMemObj source, target;
    // The target is used and emptied first, so the assignment has to replace the state of a used
    // object and not just fill a new one.
    ASSERT_NE(nullptr, target.Create(64, nullptr, nullptr, nullptr));
    ASSERT_TRUE(target.Destroy(nullptr));
    auto* view = static_cast<char*>(source.Create(64, UniqueName("Assigned").c_str(), nullptr, nullptr));
    ASSERT_NE(nullptr, view);

    CQZGlobalMemObj& result = (target = source);
    EXPECT_EQ(&target, &result);
    EXPECT_EQ(TRUE, target.Destroy(nullptr)) << "the target releases the source's block";
    EXPECT_FALSE(IsMappedView(view));

    // Released through one object, the block is released for the other too: its Destroy
    // fails as on an empty object and does not unmap a view that has taken the address since.
    CQZGlobalMemObj later;
    // The system may well place this view at the address just released. A source that still
    // remembered that address would then unmap a block belonging to another object, which the
    // check after its Destroy would catch.
    auto* laterView = static_cast<char*>(later.Create(64, nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, laterView);
    DWORD error = kUntouched;
    EXPECT_EQ(FALSE, source.Destroy(&error));
    EXPECT_NE(kUntouched, error);
    ASSERT_TRUE(IsMappedView(laterView));
    std::strcpy(laterView, "still mapped");
    EXPECT_TRUE(later.Destroy(nullptr));
}

TEST(GlobalMem, TheSharedRecordOutlivesTheObjectItCameFrom) {
    CQZGlobalMemObj survivor;
    LPVOID view;
    {
        // Allocated by hand so that the owner can be deleted while the survivor still refers to
        // the block.
        auto* owner = new CQZGlobalMemObj;
        view = owner->Create(64, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, view);
        survivor = *owner;
        delete owner;
    }
    // Reuse freed heap blocks of the record's size, so a record freed too early would
    // hold garbage by now.
    char* scribbles[256];
    // Has to run between the delete and Destroy. The blocks are freed only at the end, so they go
    // on occupying the memory while the record is used.
    for (char*& block : scribbles) block = static_cast<char*>(std::memset(std::malloc(16), 0xCC, 16));
    DWORD error = kUntouched;
    EXPECT_EQ(TRUE, survivor.Destroy(&error)) << error;
    EXPECT_FALSE(IsMappedView(view));
    for (char* block : scribbles) std::free(block);
}

TEST(GlobalMem, SelfAssignmentKeepsTheBlock) {
    CQZGlobalMemObj block;
    LPVOID view = block.Create(64, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, view);
    // The reference keeps compilers from warning about a plain self-assignment.
    CQZGlobalMemObj& self = block;
    block = self;
    // An assignment that let go of its old block before taking the new one would have lost the
    // view here. The Destroy that follows shows that the object still owns it.
    EXPECT_TRUE(IsMappedView(view));
    EXPECT_EQ(TRUE, block.Destroy(nullptr));
    EXPECT_FALSE(IsMappedView(view));
}

}  // namespace
