// The classes this server serves, each with its creator and its registration strings.
#ifndef QZ_CLASS_TABLE_H
#define QZ_CLASS_TABLE_H

#include <windows.h>
#include <unknwn.h>

#include <cstddef>

class CQZUnknownBase;

// Creates an object with its reference count at 1, aggregated under pUnkOuter when that
// is not null, and stores its CQZUnknownBase part; on failure stores null.
typedef HRESULT(WINAPI* QZCLASSCREATOR)(IUnknown* pUnkOuter, CQZUnknownBase** ppObject);

struct tagQZCLASSENTRY {
    const CLSID* pclsid;
    QZCLASSCREATOR pfnCreate;
    LPCSTR pszFriendlyName;
    LPCSTR pszCategory;  // may be null
    LPCSTR pszFurther1;  // may be null; handed to registration as its last argument
    LPCSTR pszFurther2;  // may be null; handed to registration before pszFurther1
};

static_assert(sizeof(tagQZCLASSENTRY) == 6 * sizeof(void*), "class entry is six pointers");
static_assert(offsetof(tagQZCLASSENTRY, pclsid) == 0 * sizeof(void*), "class entry: pclsid");
static_assert(offsetof(tagQZCLASSENTRY, pfnCreate) == 1 * sizeof(void*), "class entry: pfnCreate");
static_assert(offsetof(tagQZCLASSENTRY, pszFriendlyName) == 2 * sizeof(void*), "class entry: pszFriendlyName");
static_assert(offsetof(tagQZCLASSENTRY, pszCategory) == 3 * sizeof(void*), "class entry: pszCategory");
static_assert(offsetof(tagQZCLASSENTRY, pszFurther1) == 4 * sizeof(void*), "class entry: pszFurther1");
static_assert(offsetof(tagQZCLASSENTRY, pszFurther2) == 5 * sizeof(void*), "class entry: pszFurther2");

namespace qz {

// The table followed by its entry count. Read, never changed.
struct ClassTable {
    tagQZCLASSENTRY entries[1];
    LONG count;
};
extern const ClassTable g_classTable;

// The entry serving the class, or null.
const tagQZCLASSENTRY* FindClassEntry(REFCLSID rclsid);

}  // namespace qz

#endif
