// The MD5 message digest (RFC 1321), used to compare certificate names with the
// publishers a build accepts.
#ifndef QZ_MD5_H
#define QZ_MD5_H

#include <windows.h>

namespace qz {

constexpr DWORD kMd5DigestSize = 16;

// The digest of `size` bytes at `data` (data may be null when size is 0).
void Md5Digest(const BYTE* data, DWORD size, BYTE (&digest)[kMd5DigestSize]);

}  // namespace qz

#endif
