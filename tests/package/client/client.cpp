// A client of the installed package: the public headers compile, the import library
// links, and the module it names loads and serves the broker.
#include "qzbroker.h"
#include "qzframework.h"
#include "qzproviders.h"

#include <cstdio>
#include <cstring>

namespace {

// Failed checks only add to this count, so a failure does not stop the later ones; main turns any
// nonzero count into exit code 1.
int failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

}  // namespace

int main() {
    char text[QZ_GUID_TEXT_SIZE] = "";
    Check(QZConvertCLSIDToString(CLSID_QZProductEnumerator, text, sizeof text) == QZ_S_OK &&
              std::strcmp(text, "{58409000-133C-11D6-B95B-B0E5FCA41674}") == 0,
          "QZConvertCLSIDToString formats the broker's class identifier");
    // The buffer still holds the first identifier here, so a call that returned success without
    // writing would fail the comparison.
    Check(QZConvertCLSIDToString(CLSID_QZInstallerProvider, text, sizeof text) == QZ_S_OK &&
              std::strcmp(text, "{E16941C2-0CF8-4F83-9D71-18158D805406}") == 0,
          "qzproviders.h names the Windows Installer provider");
    DWORD count = 0;
    // Only the status is judged: success with a count of zero would fail this check.
    Check(QZEnumComponents("CATEGORY_NoSuchCategoryOfThePackageClient", nullptr, &count) == QZ_E_NOTREGISTERED,
          "QZEnumComponents reports a missing category");

    // The broker from the module's own class factory, without any registration.
    const HMODULE module = GetModuleHandleA("qzframework.dll");
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
    // The cast passes through void* because compilers may warn about a direct cast between
    // unrelated function pointer types. A missing module or export gives null, which skips the
    // activation below.
    const auto getClassObject = module != nullptr ? reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(
                                                        GetProcAddress(module, "DllGetClassObject")))
                                                  : nullptr;
    IClassFactory* factory = nullptr;
    IQZProductEnumerator* broker = nullptr;
    if (getClassObject != nullptr &&
        SUCCEEDED(getClassObject(CLSID_QZProductEnumerator, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        // The result is not kept: broker starts null, and the check after this block judges the
        // outcome by that pointer.
        factory->CreateInstance(nullptr, IID_IQZProductEnumerator, reinterpret_cast<void**>(&broker));
        factory->Release();
    }
    Check(broker != nullptr, "the module serves the broker");
    if (broker != nullptr) {
        char brokerPath[MAX_PATH] = "";
        char modulePath[MAX_PATH] = "";
        GetModuleFileNameA(module, modulePath, MAX_PATH);
        // The comparison is case-sensitive, so the broker must spell the path exactly as
        // GetModuleFileNameA does.
        Check(broker->GetModulePath(brokerPath, MAX_PATH) != 0 && std::strcmp(brokerPath, modulePath) == 0,
              "the broker names the module beside the client");
        broker->Release();
    }
    std::printf("%s\n", failures == 0 ? "package client: all checks passed" : "package client: checks failed");
    return failures == 0 ? 0 : 1;
}
