// The one table from Win32 and private codes to result codes, a column per folding rule.
#include "result.h"

#include <iterator>

namespace qz {
namespace {

constexpr int kRuleCount = 6;

struct FoldRow {
    DWORD code;
    tagQZINTRFCRESULT byRule[kRuleCount];  // Write, Read, ComponentRead, ComponentPath, Profile, ProfileWrite
};

constexpr FoldRow kRows[] = {
    {ERROR_SUCCESS,
     {QZ_S_OK, QZ_S_OK, QZ_S_OK, QZ_S_OK, QZ_S_OK, QZ_S_OK}},
    {ERROR_ACCESS_DENIED,
     {QZ_E_ACCESSDENIED, QZ_E_ACCESSDENIED, QZ_E_ACCESSDENIED, QZ_E_ACCESSDENIED, QZ_E_ACCESSDENIED,
      QZ_E_ACCESSDENIED}},
    {ERROR_MORE_DATA,
     {QZ_E_REGISTRY, QZ_E_MOREDATA, QZ_E_MOREDATA, QZ_E_NOTREGISTERED, QZ_E_MOREDATA, QZ_E_INIFILE}},
    {ERROR_INVALID_PARAMETER,
     {QZ_E_REGISTRY, QZ_E_REGISTRY, QZ_E_NOTREGISTERED, QZ_E_NOTREGISTERED, QZ_E_INVALIDARG, QZ_E_INVALIDARG}},
    {kErrorInvalidArgument,
     {QZ_E_INVALIDARG, QZ_E_INVALIDARG, QZ_E_INVALIDARG, QZ_E_INVALIDARG, QZ_E_INVALIDARG, QZ_E_INVALIDARG}},
};

// Every code the table does not name.
constexpr tagQZINTRFCRESULT kOther[kRuleCount] = {QZ_E_REGISTRY,      QZ_E_REGISTRY, QZ_E_NOTREGISTERED,
                                                  QZ_E_NOTREGISTERED, QZ_E_INIFILE,  QZ_E_INIFILE};

}  // namespace

tagQZINTRFCRESULT Fold(FoldRule rule, DWORD code) {
    const int column = static_cast<int>(rule);
    for (const FoldRow& row : kRows) {
        if (row.code == code) return row.byRule[column];
    }
    return kOther[column];
}

}  // namespace qz
