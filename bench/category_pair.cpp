// Listing the members of a category against the system's component categories manager
// over the same classes registered in the standard layout.
#include "handles.h"
#include "pairs.h"

#include "qzframework.h"

#include <comcat.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qzbench {
namespace {

constexpr char kPairName[] = "category list / ICatInformation";
constexpr char kCategoryName[] = "QZBench Category";
constexpr int kMemberCounts[] = {100, 2000};
// The chunk an ordinary client reads from the system's class enumerator at a time.
constexpr ULONG kEnumeratorChunk = 64;

constexpr CATID kCatid = {0x5142ffff, 0xb3e7, 0x4f0c, {0x8a, 0x61, 0x6d, 0x2c, 0x0e, 0x9b, 0x7a, 0x11}};

GUID MemberClsid(int index) {
    GUID clsid = {0x51420000, 0xb3e7, 0x4f0c, {0x8a, 0x61, 0x6d, 0x2c, 0x0e, 0x9b, 0x7a, 0x10}};
    clsid.Data1 += static_cast<unsigned long>(index);
    return clsid;
}

std::string FriendlyName(int index) { return "Benchmark component " + std::to_string(index); }

std::string ClassKey(int index) { return "CLSID\\" + GuidText(MemberClsid(index)); }

// The classes in the system's class registry, each with its friendly name and its
// membership recorded by the categories manager.
bool RegisterSystemClasses(ICatRegister* registrar, int members) {
    CATEGORYINFO info = {};
    info.catid = kCatid;
    info.lcid = 0x409;
    lstrcpyW(info.szDescription, L"QZBench Category");
    if (FAILED(registrar->RegisterCategories(1, &info))) return false;
    for (int i = 0; i < members; ++i) {
        CATID catid = kCatid;
        RemoveTree(HKEY_CLASSES_ROOT, ClassKey(i).c_str());  // a leftover of a run cut short
        if (!WriteString(HKEY_CLASSES_ROOT, ClassKey(i), nullptr, FriendlyName(i)) ||
            FAILED(registrar->RegisterClassImplCategories(MemberClsid(i), 1, &catid))) {
            return false;
        }
    }
    return true;
}

void UnregisterSystemClasses(ICatRegister* registrar, int members) {
    for (int i = 0; i < members; ++i) {
        CATID catid = kCatid;
        registrar->UnRegisterClassImplCategories(MemberClsid(i), 1, &catid);
        RemoveTree(HKEY_CLASSES_ROOT, ClassKey(i).c_str());
    }
    CATID catid = kCatid;
    registrar->UnRegisterCategories(1, &catid);
}

// The same classes as the module's registration lays them out: one membership key per
// member under the category key, holding the friendly name.
bool RegisterModuleMembers(int members) {
    const std::string category = std::string(QZ_KEY_CATEGORY_ROOT) + kCategoryName;
    for (int i = 0; i < members; ++i) {
        if (!WriteString(HKEY_LOCAL_MACHINE, category + "\\" + GuidText(MemberClsid(i)), nullptr, FriendlyName(i))) {
            return false;
        }
    }
    return true;
}

// True when the list holds each member exactly once, in whatever order.
bool SameMembers(std::vector<GUID> listed, int members) {
    std::vector<GUID> expected;
    for (int i = 0; i < members; ++i) expected.push_back(MemberClsid(i));
    const auto before = [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) < 0; };
    std::sort(listed.begin(), listed.end(), before);
    std::sort(expected.begin(), expected.end(), before);
    return listed.size() == expected.size() &&
           std::equal(listed.begin(), listed.end(), expected.begin(),
                      [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; });
}

DWORD SystemClassCount() {
    qz::UniqueHKey classes;
    DWORD count = 0;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, classes.put()) == ERROR_SUCCESS) {
        RegQueryInfoKeyA(classes.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    }
    return count;
}

void CompareLists(Context& context, ICatInformation* information, int members) {
    auto moduleList = std::make_shared<std::vector<GUID>>();
    auto systemList = std::make_shared<std::vector<GUID>>();

    // The calling order of a client that wants the whole list: count, allocate, fill.
    const Side module{"QZEnumComponents", nullptr,
                      [moduleList] {
                          DWORD count = 0;
                          if (QZEnumComponents(kCategoryName, nullptr, &count) != QZ_S_OK) return false;
                          moduleList->assign(count, GUID{});
                          if (QZEnumComponents(kCategoryName, moduleList->data(), &count) != QZ_S_OK) return false;
                          moduleList->resize(count);
                          return true;
                      },
                      [moduleList, members] { return SameMembers(*moduleList, members); }};
    // Required categories are not asked for, which spares the manager a look at them.
    const Side system{"EnumClassesOfCategories", nullptr,
                      [information, systemList] {
                          CATID catid = kCatid;
                          IEnumGUID* classes = nullptr;
                          if (FAILED(information->EnumClassesOfCategories(1, &catid, static_cast<ULONG>(-1), nullptr,
                                                                          &classes))) {
                              return false;
                          }
                          systemList->clear();
                          GUID chunk[kEnumeratorChunk];
                          ULONG fetched = 0;
                          HRESULT next;
                          do {
                              fetched = 0;
                              next = classes->Next(kEnumeratorChunk, chunk, &fetched);
                              systemList->insert(systemList->end(), chunk, chunk + fetched);
                          } while (next == S_OK);
                          classes->Release();
                          return SUCCEEDED(next);
                      },
                      [systemList, members] { return SameMembers(*systemList, members); }};
    context.bench.Compare(
        {kPairName, std::to_string(members) + " members", module, system, members >= 2000 ? 0.5 : 0});
}

}  // namespace

void CategoryListPair(Context& context) {
    ICatRegister* registrar = nullptr;
    ICatInformation* information = nullptr;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                                reinterpret_cast<void**>(&registrar))) ||
        FAILED(registrar->QueryInterface(IID_ICatInformation, reinterpret_cast<void**>(&information)))) {
        std::fprintf(stderr, "category list: the component categories manager is not available\n");
        if (registrar) registrar->Release();
        return;
    }
    for (int members : kMemberCounts) {
        if (!context.bench.Selected(kPairName, std::to_string(members) + " members")) continue;
        // The system's classes go into its own class registry; the module's category into
        // the sandbox, which stands in for HKEY_LOCAL_MACHINE meanwhile.
        if (!RegisterSystemClasses(registrar, members)) {
            std::fprintf(stderr, "category list: cannot register %d classes with the categories manager\n", members);
        } else if (!context.sandbox.RedirectMachine() || !RegisterModuleMembers(members)) {
            std::fprintf(stderr, "category list: cannot write the category of %d members\n", members);
        } else {
            std::fprintf(stderr, "  (%lu classes in the system's class registry)\n", SystemClassCount());
            CompareLists(context, information, members);
        }
        context.sandbox.Restore();
        UnregisterSystemClasses(registrar, members);
    }
    information->Release();
    registrar->Release();
}

}  // namespace qzbench
