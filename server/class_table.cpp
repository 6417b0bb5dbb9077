// The one class this server serves: the product-identification broker.
#include "class_table.h"

#include "product_enumerator.h"
#include "qzbroker.h"

#include <cstring>

namespace qz {

// The trailing 1 bounds the loops over the table, so a new class needs it and the array size
// raised together.
const ClassTable g_classTable = {
    {
        {&CLSID_QZProductEnumerator, CreateProductEnumerator, "Tessaly", nullptr, nullptr, nullptr},
    },
    1,
};

const tagQZCLASSENTRY* FindClassEntry(REFCLSID rclsid) {
    for (LONG index = 0; index < g_classTable.count; ++index) {
        const tagQZCLASSENTRY& entry = g_classTable.entries[index];
        // Compares all 16 bytes; the pointer returned is into the static table, so callers never
        // free it.
        if (std::memcmp(entry.pclsid, &rclsid, sizeof(CLSID)) == 0) return &entry;
    }
    return nullptr;
}

}  // namespace qz
