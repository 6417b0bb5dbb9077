// The module's MD5 against the system's (CryptHashData with CALG_MD5) on the same bytes.
#include "pairs.h"

#include "crypt_handles.h"
#include "md5.h"

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qzbench {
namespace {

constexpr char kPairName[] = "MD5 / CryptHashData";

struct DigestSize {
    const char* name;
    DWORD bytes;
    int perCall;  // digests per timed call, so that short ones rise above the counter's step
    double maxRatio;
};
// At least 0.8 of the system's throughput on large data: at most 1 / 0.8 of its time.
constexpr DigestSize kSizes[] = {
    {"64 B", 64, 2000, 0},
    {"127 B", 127, 2000, 0},
    {"1 MiB", 1u << 20, 1, 1.25},
};

// The system's way, as a client holding a provider context does it: a hash object per
// message, the data, the value, the object destroyed.
bool SystemDigest(HCRYPTPROV provider, const BYTE* data, DWORD size, BYTE (&digest)[qz::kMd5DigestSize]) {
    qz::UniqueCryptHash hash;
    if (!CryptCreateHash(provider, CALG_MD5, 0, 0, hash.put())) return false;
    DWORD length = qz::kMd5DigestSize;
    return CryptHashData(hash.get(), data, size, 0) && CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &length, 0) &&
           length == qz::kMd5DigestSize;
}

}  // namespace

void DigestPair(Context& context) {
    qz::UniqueCryptProvider providerContext;
    if (!CryptAcquireContextA(providerContext.put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
        std::fprintf(stderr, "MD5: no cryptographic provider\n");
        return;
    }
    const HCRYPTPROV provider = providerContext.get();
    // The system's digest is the reference, once it has given the known answer for "abc".
    const BYTE abc[] = {'a', 'b', 'c'};
    const BYTE abcDigest[qz::kMd5DigestSize] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                                0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    BYTE known[qz::kMd5DigestSize];
    if (!SystemDigest(provider, abc, sizeof abc, known) || std::memcmp(known, abcDigest, sizeof known) != 0) {
        std::fprintf(stderr, "MD5: the system's digest is not MD5\n");
        return;
    }
    for (const DigestSize& size : kSizes) {
        const int perCall = size.perCall;
        const std::string sizeText = perCall > 1 ? std::string(size.name) + " x" + std::to_string(perCall) : size.name;
        if (!context.bench.Selected(kPairName, sizeText)) continue;
        auto data = std::make_shared<std::vector<BYTE>>(size.bytes);
        for (DWORD i = 0; i < size.bytes; ++i) (*data)[i] = static_cast<BYTE>((i * 2654435761u) >> 24);
        struct Digests {
            BYTE expected[qz::kMd5DigestSize];
            BYTE module[qz::kMd5DigestSize];
            BYTE system[qz::kMd5DigestSize];
        };
        auto digests = std::make_shared<Digests>();
        if (!SystemDigest(provider, data->data(), size.bytes, digests->expected)) continue;
        const Side module{"Md5Digest", nullptr,
                          [data, digests, perCall] {
                              for (int i = 0; i < perCall; ++i) {
                                  qz::Md5Digest(data->data(), static_cast<DWORD>(data->size()), digests->module);
                              }
                              return true;
                          },
                          [digests] { return std::memcmp(digests->module, digests->expected, qz::kMd5DigestSize) == 0; }};
        const Side system{"CryptHashData", nullptr,
                          [provider, data, digests, perCall] {
                              for (int i = 0; i < perCall; ++i) {
                                  if (!SystemDigest(provider, data->data(), static_cast<DWORD>(data->size()),
                                                    digests->system)) {
                                      return false;
                                  }
                              }
                              return true;
                          },
                          [digests] { return std::memcmp(digests->system, digests->expected, qz::kMd5DigestSize) == 0; }};
        context.bench.Compare({kPairName, sizeText, module, system, size.maxRatio});
    }
}

}  // namespace qzbench
