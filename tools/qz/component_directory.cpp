// Reading the component registry for qz.
#include "component_directory.h"

#include "component_key.h"
#include "guid_text.h"
#include "handles.h"
#include "module_path.h"
#include "output.h"
#include "qzframework.h"
#include "registry_limits.h"

#include <algorithm>

namespace qztool {
namespace {

// Sub-key names of a key under HKEY_LOCAL_MACHINE, in registry order.
std::vector<std::string> SubKeyNames(const char* path) {
    std::vector<std::string> names;
    // A key that cannot be opened gives an empty list, so callers cannot tell it from a key
    // without sub-keys.
    qz::UniqueHKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return names;
    for (DWORD index = 0;; ++index) {
        char name[qz::kAnsiKeyNameSize];
        // Reset on each round, because RegEnumKeyExA overwrites it with the length of the name it
        // returned. After a name of 5 characters, a longer one would otherwise be refused as not
        // fitting.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.push_back(name);
    }
    return names;
}

// A text the framework hands out through the buffer convention: size first, then data.
template <typename Read>
bool ReadText(Read read, std::string* text) {
    DWORD required = 0;
    // A required size of 0 is a failure, so the buffer below has at least one element.
    if (read(nullptr, 0, &required) != QZ_S_OK || required == 0) return false;
    std::vector<char> buffer(required);
    // The size goes in by value as the capacity and by address for the result. The data is then
    // read as a terminated string, up to its first null character.
    if (read(buffer.data(), required, &required) != QZ_S_OK) return false;
    *text = buffer.data();
    return true;
}

}  // namespace

std::string GuidText(const GUID& guid) {
    char text[QZ_GUID_TEXT_SIZE];
    // An identifier that cannot be converted gives an empty text, not an error.
    return QZConvertCLSIDToString(guid, text, sizeof text) == QZ_S_OK ? text : "";
}

bool ParseGuidText(const std::string& text, GUID* guid) { return qz::ParseGuid(text.c_str(), guid) == QZ_S_OK; }

std::vector<std::string> ListCategories() { return SubKeyNames(QZ_KEY_CATEGORY_ROOT); }

bool ListCategoryMembers(const std::string& category, std::vector<GUID>* members) {
    DWORD count = 0;
    // The first call passes no array and only asks for the count; its failure is what callers
    // report as a category that is not registered.
    if (QZEnumComponents(category.c_str(), nullptr, &count) != QZ_S_OK) return false;
    members->assign(count, GUID_NULL);
    if (count == 0) return true;
    if (QZEnumComponents(category.c_str(), members->data(), &count) != QZ_S_OK) return false;
    // The second call writes the count again, so entries that were reserved but not filled are
    // dropped: with 5 reserved and 4 returned, the last GUID_NULL goes.
    members->resize(count);
    return true;
}

std::vector<GUID> ListComponents() {
    std::vector<GUID> components;
    for (const std::string& name : SubKeyNames(QZ_KEY_COMPONENT_ROOT)) {
        GUID clsid;
        // Sub-keys whose names do not parse as a class identifier are passed over without a
        // message.
        if (ParseGuidText(name, &clsid)) components.push_back(clsid);
    }
    return components;
}

std::wstring FriendlyName(const GUID& clsid) {
    // Wide, so that a name outside the ANSI code page is not handed on with question marks.
    qz::KeyPath componentKey;
    wchar_t name[MAX_PATH];
    if (qz::ComponentKeyPath(clsid, componentKey) != QZ_S_OK) return L"";
    // Only ERROR_MORE_DATA leads on to the ANSI reading below. Other errors, such as a name that
    // is not there, end in an empty text.
    const DWORD read = qz::ReadComponentText(componentKey, nullptr, name, MAX_PATH);
    if (read == ERROR_SUCCESS) return name;
    // Longer than a path: the framework's own reading, in the ANSI code page.
    std::string ansi;
    if (read != ERROR_MORE_DATA ||
        !ReadText([&](LPSTR b, DWORD s, DWORD* r) { return QZGetComponentFriendlyName(clsid, b, s, r); }, &ansi)) {
        return L"";
    }
    return WideFromAnsi(ansi);
}

bool DescribeComponent(const GUID& clsid, ComponentInfo* info) {
    // The identifier and its text are filled in before the checks that can return false; the other
    // fields are not.
    info->clsid = clsid;
    info->clsidText = GuidText(clsid);
    std::string key;
    if (!ReadText([&](LPSTR b, DWORD s, DWORD* r) { return QZQueryRegistrySubKeyNameForComponent(clsid, b, s, r); },
                  &key)) {
        return false;
    }
    qz::UniqueHKey probe;
    // Opening the key decides whether the component exists; having its path is not enough. From
    // here on a value that cannot be read does not fail the call but leaves its field empty or
    // false.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, probe.put()) != ERROR_SUCCESS) return false;

    info->friendlyName = FriendlyName(clsid);
    // The paths wide, as the registry holds them and activation resolves them: a folder
    // outside the ANSI code page is shown as it is.
    qz::KeyPath componentKey;
    wchar_t file[MAX_PATH];
    if (qz::ComponentKeyPath(clsid, componentKey) == QZ_S_OK && qz::ReadComponentFile(componentKey, file) == ERROR_SUCCESS) {
        info->modulePath = file;
    }
    wchar_t resolved[MAX_PATH];
    if (qz::ResolveModulePath(clsid, nullptr, resolved) == QZ_S_OK) {
        info->resolvedModulePath = resolved;
        const DWORD attributes = GetFileAttributesW(resolved);
        // The comparison comes first because INVALID_FILE_ATTRIBUTES has all bits set and says
        // nothing about a directory. A folder at the path does not count as a module.
        info->resolvedModuleExists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    tagQZVALUETYPE type = QZ_VT_OTHER;
    DWORD count = 0;
    DWORD size = sizeof count;
    // The count is accepted only as a DWORD of full size; a value of another type leaves the
    // component not counted.
    info->counted = QZRetrieveComponentPropertyValue(clsid, QZ_VALUE_REFCOUNT, &type, reinterpret_cast<BYTE*>(&count),
                                                     sizeof count, &size) == QZ_S_OK &&
                    type == QZ_VT_DWORD && size == sizeof count;
    info->registrationCount = info->counted ? count : 0;

    // Membership is looked up from the category side, so each described component enumerates the
    // members of every category. Listing many components repeats this for each of them.
    for (const std::string& category : ListCategories()) {
        std::vector<GUID> members;
        if (!ListCategoryMembers(category, &members)) continue;
        if (std::any_of(members.begin(), members.end(), [&](const GUID& m) { return IsEqualGUID(m, clsid); })) {
            info->categories.push_back(category);
        }
    }
    return true;
}

}  // namespace qztool
