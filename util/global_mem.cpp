// CQZGlobalMemObj: a block of paging-file-backed memory, named or not, mapped into this process.
#include "qzframework.h"

#include "handles.h"

#include <new>

// The state of one block. Objects made equal by assignment share one record, so that a
// block released through one of them is seen as released by all of them; the count of
// sharing objects decides when the record itself goes.
struct tagQZGLOBALMEMINFO {
    HANDLE mapping;   // null while no block is held
    LPVOID view;      // null while no block is held
    LONG references;  // objects sharing this record
};

namespace {

void ReleaseRecord(tagQZGLOBALMEMINFO* info) {
    if (info && InterlockedDecrement(&info->references) == 0) delete info;
}

void StoreError(DWORD* pdwError, DWORD code) {
    if (pdwError) *pdwError = code;
}

}  // namespace

CQZGlobalMemObj::CQZGlobalMemObj() : m_pInfo(new (std::nothrow) tagQZGLOBALMEMINFO{nullptr, nullptr, 1}) {}

// The block stays mapped: releasing it is Destroy's job, and another object may share it.
CQZGlobalMemObj::~CQZGlobalMemObj() { ReleaseRecord(m_pInfo); }

CQZGlobalMemObj& CQZGlobalMemObj::operator=(const CQZGlobalMemObj& source) {
    if (m_pInfo == source.m_pInfo) return *this;  // self-assignment, or already sharing
    // Take the new reference before dropping the old one.
    if (source.m_pInfo) InterlockedIncrement(&source.m_pInfo->references);
    ReleaseRecord(m_pInfo);
    m_pInfo = source.m_pInfo;
    return *this;
}

LPVOID CQZGlobalMemObj::Create(DWORD cbSize, LPCSTR pszName, BOOL* pbAlreadyExisted, DWORD* pdwError) {
    if (!m_pInfo) {
        StoreError(pdwError, ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (cbSize == 0) {
        StoreError(pdwError, ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    qz::UniqueMapping mapping(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, cbSize, pszName));
    if (!mapping) {
        StoreError(pdwError, GetLastError());
        return nullptr;
    }
    // An existing block keeps its own size; the view below covers all of it.
    if (pbAlreadyExisted) *pbAlreadyExisted = GetLastError() == ERROR_ALREADY_EXISTS ? TRUE : FALSE;

    LPVOID view = MapViewOfFileEx(mapping.get(), FILE_MAP_WRITE, 0, 0, 0, nullptr);
    if (!view) {
        StoreError(pdwError, GetLastError());
        return nullptr;
    }
    // A block held already is not released: callers may still use its view, which stays
    // mapped for the life of the process; the record now names the new block only, and
    // holds it until Destroy.
    m_pInfo->mapping = mapping.release();
    m_pInfo->view = view;
    return view;
}

BOOL CQZGlobalMemObj::Destroy(DWORD* pdwError) {
    if (!m_pInfo) {
        StoreError(pdwError, ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // An empty record (never created, or released already, perhaps through another
    // object sharing it) asks to unmap a null address, which the system refuses.
    if (!UnmapViewOfFile(m_pInfo->view)) {
        StoreError(pdwError, GetLastError());
        return FALSE;
    }
    m_pInfo->view = nullptr;
    const qz::UniqueMapping mapping(m_pInfo->mapping);  // closed on the way out
    m_pInfo->mapping = nullptr;
    return TRUE;
}
