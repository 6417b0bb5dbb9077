// The MD5 digest of certificate names: RFC 1321's own test suite, and the system's MD5 as
// an independent witness around every padding boundary.
#include "crypt_handles.h"
#include "md5.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Hex(const BYTE* bytes, DWORD count) {
    std::string text;
    char pair[3];
    for (DWORD i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string ModuleDigest(const std::string& text) {
    BYTE digest[qz::kMd5DigestSize];
    std::memset(digest, 0xA5, sizeof digest);
    qz::Md5Digest(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), digest);
    return Hex(digest, sizeof digest);
}

// MD5 by the system's cryptographic provider.
std::string SystemDigest(const std::string& text) {
    qz::UniqueCryptProvider provider;
    qz::UniqueCryptHash hash;
    BYTE digest[16];
    DWORD size = sizeof digest;
    if (CryptAcquireContextA(provider.put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        CryptCreateHash(provider.get(), CALG_MD5, 0, 0, hash.put()) &&
        CryptHashData(hash.get(), reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()), 0) &&
        CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &size, 0) && size == sizeof digest) {
        return Hex(digest, size);
    }
    return "<system MD5 failed>";
}

TEST(Md5, MatchesTheTestSuiteOfRfc1321) {
    struct Case {
        const char* message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(c.digest, ModuleDigest(c.message));
    }
}

TEST(Md5, DigestsTheLongestNameThatACertificateCheckReads) {
    const std::string name = QZ_TEST_PUBLISHER2_NAME;
    ASSERT_EQ(127u, name.size());
    EXPECT_EQ(SystemDigest(name), ModuleDigest(name));
    EXPECT_EQ("dca0f1365264cab3f3854d0383c698b0", ModuleDigest(name));  // md5sum of the same text
}

// Lengths on both sides of the padding boundaries (56 bytes modulo 64) and of whole
// blocks, and one long enough to carry many blocks.
TEST(Md5, AgreesWithTheSystemAcrossBlockBoundaries) {
    for (size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 121u, 127u, 128u, 129u, 1000u, 100000u}) {
        SCOPED_TRACE(length);
        std::string text(length, '\0');
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        EXPECT_EQ(SystemDigest(text), ModuleDigest(text));
    }
}

}  // namespace
