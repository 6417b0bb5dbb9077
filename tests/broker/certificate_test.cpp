// The signing certificate behind an accepted signature: valid at the signing time, meant for
// code signing, allowed to sign, chained to a trusted root; judged by the module's own
// verdict export and by the broker's walk alike.
#include "certificate_checks.h"
#include "handles.h"
#include "provider_sandbox.h"
#include "qzbroker.h"
#include "qzframework.h"
#include "test_guids.h"
#include "verdict_rules.h"

#include <gtest/gtest.h>

#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <string>
#include <vector>

using namespace qztest;

namespace {

std::string SignedFixture(const char* file) { return ExecutableDirectory() + "\\signed\\" + file; }

ULONGLONG Ticks(const FILETIME& time) { return (ULONGLONG(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

class Certificate : public ProviderSandbox {
protected:
    // The fixture at `file` as the only wide provider, so that the walk meets it.
    void RegisterFixture(const char* file) {
        SetString(HKEY_LOCAL_MACHINE, ComponentKey(kClsidAlpha).c_str(), "File", SignedFixture(file).c_str());
        SetString(HKEY_LOCAL_MACHINE, MembershipKey(QZ_CATEGORY_PRODUCT_PROVIDERS_W, kClsidAlpha).c_str(), nullptr,
                  file);
    }
    static HRESULT Verify(DWORD flags, tagQZCOMPONENTVERDICTW& verdict) {
        verdict = {};
        verdict.cbSize = sizeof verdict;
        return QZVerifyComponentW(kClsidAlpha, flags, &verdict);
    }
    // The reason the broker's walk passes the fixture over with the filter on, or S_OK
    // when its trust check admitted it (the payload is no provider, so its creation then
    // fails for want of DllGetClassObject).
    HRESULT WalkVerdict(DWORD flags) {
        EXPECT_EQ(S_OK, broker()->SetTrustFilter(TRUE, flags));
        WalkSinkW sink;
        brokerW()->EnumProvidersW(CollectProviderW, CollectSkip, &sink);
        EXPECT_TRUE(sink.named.empty());
        if (sink.skipped.size() != 1) {
            ADD_FAILURE() << "the walk passed " << sink.skipped.size() << " providers over";
            return E_FAIL;
        }
        const HRESULT reason = sink.skipped[0].reason;
        return reason == QZ_HRESULT_FROM_RESULT(QZ_E_NOCLASSOBJECTENTRY) ? S_OK : reason;
    }
};

// Each fixture bears publisher 1's name, so only its certificate can refuse it; every
// refusal holds with flag bits 0 too, as Windows' own verdict would.
TEST_F(Certificate, OnlyAValidCodeSigningCertificateUnderATrustedRootIsAdmitted) {
    struct Case {
        const char* file;
        DWORD refusal;
        bool timeValid, codeSigning, digitalSignature, trustedRoot, selfSigned;
        DWORD rootError;  // the chain error that says why its root is not trusted
    };
    const Case cases[] = {
        {"one.dll", QZ_REFUSAL_NONE, true, true, true, true, false, 0},
        {"timestamped.dll", QZ_REFUSAL_NONE, true, true, true, true, false, 0},
        {"expired.dll", QZ_REFUSAL_NOT_TIME_VALID, false, true, true, true, false, 0},
        {"not_yet_valid.dll", QZ_REFUSAL_NOT_TIME_VALID, false, true, true, true, false, 0},
        {"email_only.dll", QZ_REFUSAL_WRONG_USAGE, true, false, true, true, false, 0},
        {"no_signing_usage.dll", QZ_REFUSAL_KEY_USAGE, true, true, false, true, false, 0},
        {"self_signed.dll", QZ_REFUSAL_UNTRUSTED_ROOT, true, true, true, false, true, CERT_TRUST_IS_UNTRUSTED_ROOT},
        {"untrusted_root.dll", QZ_REFUSAL_UNTRUSTED_ROOT, true, true, true, false, false, CERT_TRUST_IS_UNTRUSTED_ROOT},
        // Its intermediate is neither in the signature nor in a store: the chain stops short.
        {"orphan.dll", QZ_REFUSAL_UNTRUSTED_ROOT, true, true, true, false, false, CERT_TRUST_IS_PARTIAL_CHAIN},
    };
    for (const Case& c : cases) {
        RegisterFixture(c.file);
        const bool admitted = c.refusal == QZ_REFUSAL_NONE;
        for (const DWORD flags : {DWORD(QZ_TRUST_SIGNER1), DWORD(0)}) {
            SCOPED_TRACE(std::string(c.file) + " flags " + std::to_string(flags));
            tagQZCOMPONENTVERDICTW verdict;
            const HRESULT result = Verify(flags, verdict);
            EXPECT_EQ(admitted ? S_OK : QZ_SKIP_NOT_TRUSTED, result);
            EXPECT_EQ(result, WalkVerdict(flags)) << "the broker's walk judges as the export does";
            EXPECT_EQ(admitted, verdict.bAdmitted != FALSE);
            EXPECT_EQ(c.refusal, verdict.dwRefusal);
            // The trust service accepts every one of them under Wine; the certificate decides.
            EXPECT_TRUE(verdict.bTrustVerdictKnown);
            EXPECT_EQ(0, verdict.hrTrustVerdict);
            EXPECT_TRUE(verdict.bPublisher1);
            // Wine reports no time stamp, whatever the certificate's validity.
            EXPECT_FALSE(verdict.bTimestamped);
            EXPECT_EQ(c.timeValid, verdict.bTimeValid != FALSE);
            EXPECT_EQ(c.codeSigning, verdict.bCodeSigningUsage != FALSE);
            EXPECT_EQ(c.digitalSignature, verdict.bDigitalSignatureUsage != FALSE);
            EXPECT_EQ(c.trustedRoot, verdict.bTrustedRoot != FALSE);
            EXPECT_EQ(c.selfSigned, verdict.bSelfSigned != FALSE);
            EXPECT_TRUE(verdict.bChainKnown);
            if (admitted) {
                EXPECT_EQ(0u, verdict.dwChainErrors);
                EXPECT_EQ(S_OK, verdict.hrChainPolicy);
            }
            EXPECT_EQ(c.rootError, verdict.dwChainErrors & c.rootError);
            if (c.rootError == CERT_TRUST_IS_UNTRUSTED_ROOT) {
                EXPECT_EQ(CERT_E_UNTRUSTEDROOT, verdict.hrChainPolicy);
            }
        }
    }
}

// Wine's trust service reports no time stamp, so the signing time is the time of the
// check: a certificate that expired is refused even where a time stamp of its validity
// period vouches for the signature (Windows admits that one).
TEST_F(Certificate, WithoutAVerifiedTimeStampTheCertificateIsJudgedNow) {
    FILETIME before;
    GetSystemTimeAsFileTime(&before);
    RegisterFixture("expired_timestamped.dll");
    tagQZCOMPONENTVERDICTW verdict;
    EXPECT_EQ(QZ_SKIP_NOT_TRUSTED, Verify(QZ_TRUST_SIGNER1, verdict));
    FILETIME after;
    GetSystemTimeAsFileTime(&after);
    EXPECT_FALSE(verdict.bTimestamped);
    EXPECT_EQ(DWORD(QZ_REFUSAL_NOT_TIME_VALID), verdict.dwRefusal);
    EXPECT_LE(Ticks(before), Ticks(verdict.ftSigningTime));
    EXPECT_GE(Ticks(after), Ticks(verdict.ftSigningTime));
    // The certificate's own period, as the fixture made it: 2020-01-01 to 2021-01-01.
    SYSTEMTIME notBefore, notAfter;
    ASSERT_TRUE(FileTimeToSystemTime(&verdict.ftNotBefore, &notBefore));
    ASSERT_TRUE(FileTimeToSystemTime(&verdict.ftNotAfter, &notAfter));
    EXPECT_EQ(2020, notBefore.wYear);
    EXPECT_EQ(2021, notAfter.wYear);
}

// The file's last-write time is what Wine judges the chain's validity by; setting it back
// into an expired certificate's period changes nothing here.
TEST_F(Certificate, AFileTimeSetBackDoesNotReviveAnExpiredCertificate) {
    const std::string copy = ExecutableDirectory() + "\\signed\\expired_backdated.dll";
    ASSERT_TRUE(CopyFileA(SignedFixture("expired.dll").c_str(), copy.c_str(), FALSE));
    {
        const qz::UniqueFile file(CreateFileA(copy.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        SYSTEMTIME inside = {2020, 7, 3, 1, 12, 0, 0, 0};
        FILETIME time;
        ASSERT_TRUE(SystemTimeToFileTime(&inside, &time));
        ASSERT_TRUE(SetFileTime(file.get(), &time, &time, &time));
    }
    RegisterFixture("expired_backdated.dll");
    tagQZCOMPONENTVERDICTW verdict;
    EXPECT_EQ(QZ_SKIP_NOT_TRUSTED, Verify(QZ_TRUST_SIGNER1, verdict));
    EXPECT_EQ(DWORD(QZ_REFUSAL_NOT_TIME_VALID), verdict.dwRefusal);
    EXPECT_TRUE(DeleteFileA(copy.c_str()));
}

// Every fixture of the signing list that names a refusal gets it, from the export and from
// the walk alike, with publisher 1 demanded: a new refusal's fixture is one row there.
TEST_F(Certificate, EveryListedFixtureGetsTheRefusalItsRowNames) {
    std::ifstream list(SignedFixture("signed_fixtures.txt"));
    ASSERT_TRUE(list) << "no fixture list beside the fixtures";
    int judged = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line.substr(0, line.find('#')));
        std::string output, expected;
        fields >> output;
        for (std::string field; fields >> field;) {
            if (field.rfind("refusal=", 0) == 0) expected = field.substr(8);
        }
        if (expected.empty()) continue;
        SCOPED_TRACE(output);
        RegisterFixture(output.c_str());
        tagQZCOMPONENTVERDICTW verdict;
        const HRESULT result = Verify(QZ_TRUST_SIGNER1, verdict);
        EXPECT_EQ(expected, qz::RefusalName(verdict.dwRefusal));
        EXPECT_EQ(expected == "none", verdict.bAdmitted != FALSE);
        EXPECT_EQ(result, WalkVerdict(QZ_TRUST_SIGNER1)) << "the broker's walk judges as the export does";
        ++judged;
    }
    EXPECT_GT(judged, 0) << "no row of the list names a refusal";
}

// MD2, MD4 and MD5 are broken: a file digest made with one, or a certificate of the chain
// signed with one, is refused under a sound certificate of publisher 1. SHA-1 is admitted,
// as Windows admits it.
TEST_F(Certificate, BrokenDigestsAreRefusedInTheFileAndInTheChain) {
    struct Case {
        const char* file;
        DWORD refusal;
        bool fileDigestSound, chainDigestsSound;
    } cases[] = {
        {"one.dll", QZ_REFUSAL_NONE, true, true},
        {"sha1_digest.dll", QZ_REFUSAL_NONE, true, true},
        {"md5_digest.dll", QZ_REFUSAL_WEAK_FILE_DIGEST, false, true},
        {"md5_certificate.dll", QZ_REFUSAL_WEAK_CERTIFICATE_DIGEST, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        RegisterFixture(c.file);
        const bool admitted = c.refusal == QZ_REFUSAL_NONE;
        tagQZCOMPONENTVERDICTW verdict;
        const HRESULT result = Verify(QZ_TRUST_SIGNER1, verdict);
        EXPECT_EQ(admitted ? S_OK : QZ_SKIP_NOT_TRUSTED, result);
        EXPECT_EQ(result, WalkVerdict(QZ_TRUST_SIGNER1));
        EXPECT_EQ(c.refusal, verdict.dwRefusal);
        EXPECT_EQ(0, verdict.hrTrustVerdict) << "the trust service accepts it under Wine";
        EXPECT_EQ(c.fileDigestSound, verdict.bFileDigestSound != FALSE);
        EXPECT_EQ(c.chainDigestsSound, verdict.bChainDigestsSound != FALSE);
        EXPECT_TRUE(verdict.bTimeValid && verdict.bTrustedRoot && verdict.bPublisher1) << "only the digest refuses it";
    }
}

// A caller of each published form gets that form written and nothing beyond it; a size
// that covers no form is refused unwritten, and a later form than the module knows gets
// the newest one, with cbSize saying which.
TEST_F(Certificate, TheVerdictExportWritesTheFormItsCallerKnows) {
    RegisterFixture("md5_digest.dll");
    EXPECT_EQ(E_POINTER, QZVerifyComponentW(kClsidAlpha, 0, nullptr));
    struct Case {
        const char* name;
        DWORD cbSize;
        HRESULT result;
        DWORD form;  // the size written, 0 for none
    } cases[] = {
        {"no form", QZ_COMPONENTVERDICTW_SIZE1 - 1, E_INVALIDARG, 0},
        {"form 1", QZ_COMPONENTVERDICTW_SIZE1, QZ_SKIP_NOT_TRUSTED, QZ_COMPONENTVERDICTW_SIZE1},
        {"between forms 1 and 2", QZ_COMPONENTVERDICTW_SIZE1 + 4, QZ_SKIP_NOT_TRUSTED, QZ_COMPONENTVERDICTW_SIZE1},
        {"form 2", QZ_COMPONENTVERDICTW_SIZE2, QZ_SKIP_NOT_TRUSTED, QZ_COMPONENTVERDICTW_SIZE2},
        {"a later form", QZ_COMPONENTVERDICTW_SIZE2 + 64, QZ_SKIP_NOT_TRUSTED, QZ_COMPONENTVERDICTW_SIZE2},
    };
    constexpr BYTE kGuard = 0xA5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> room(QZ_COMPONENTVERDICTW_SIZE2 + 128, kGuard);
        auto* verdict = reinterpret_cast<tagQZCOMPONENTVERDICTW*>(room.data());
        verdict->cbSize = c.cbSize;
        EXPECT_EQ(c.result, QZVerifyComponentW(kClsidAlpha, 0, verdict));
        const size_t written = c.form == 0 ? sizeof(DWORD) : c.form;
        for (size_t i = written; i < room.size(); ++i) ASSERT_EQ(kGuard, room[i]) << "byte " << i << " written";
        if (c.form == 0) {
            EXPECT_EQ(c.cbSize, verdict->cbSize);
            continue;
        }
        EXPECT_EQ(c.form, verdict->cbSize);
        // Form 1 says why it is refused only as far as it knows: a refusal code it may not
        // name, and the members it holds.
        EXPECT_FALSE(verdict->bAdmitted);
        EXPECT_EQ(DWORD(QZ_REFUSAL_WEAK_FILE_DIGEST), verdict->dwRefusal);
        EXPECT_TRUE(verdict->bTimeValid);
        EXPECT_EQ(c.form >= QZ_COMPONENTVERDICTW_SIZE2, QZ_COMPONENTVERDICTW_HAS(verdict, bFileDigestSound));
        if (QZ_COMPONENTVERDICTW_HAS(verdict, bFileDigestSound)) {
            EXPECT_FALSE(verdict->bFileDigestSound);
        }
    }
    tagQZCOMPONENTVERDICTW none = {};
    none.cbSize = sizeof none;
    EXPECT_EQ(HRESULT(QZ_HRESULT_FROM_RESULT(QZ_E_NOTREGISTERED)), QZVerifyComponentW(kClsidBeta, 0, &none));
    EXPECT_EQ(DWORD(QZ_REFUSAL_NOT_REGISTERED), none.dwRefusal);
}

// The signing time comes from a counter-signature only when it verified: a time stamp whose
// check failed, or one without a certificate, leaves the time of the check. Wine reports no
// time stamps, so the signer is built by hand around a real certificate.
TEST(SigningTime, OnlyAVerifiedTimeStampGivesTheSigningTime) {
    std::vector<BYTE> der;
    {
        const qz::UniqueFile file(CreateFileA(SignedFixture("test_root.cer").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        der.resize(GetFileSize(file.get(), nullptr));
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(file.get(), der.data(), DWORD(der.size()), &read, nullptr));
        ASSERT_EQ(der.size(), read);
    }
    const PCCERT_CONTEXT certificate = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()));
    ASSERT_NE(nullptr, certificate);
    // Before the test root was made: a stamp of then makes the certificate not yet valid.
    SYSTEMTIME then = {2020, 6, 1, 1, 12, 0, 0, 0};
    FILETIME stampTime;
    ASSERT_TRUE(SystemTimeToFileTime(&then, &stampTime));
    struct Case {
        const char* name;
        DWORD stampError;
        DWORD stampCertificates;
        bool timestamped;
    } cases[] = {
        {"verified time stamp", 0, 1, true},
        {"time stamp that failed its check", DWORD(TRUST_E_TIME_STAMP), 1, false},
        {"time stamp without a certificate", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRYPT_PROVIDER_CERT chain = {};
        chain.cbStruct = sizeof chain;
        chain.pCert = certificate;
        CRYPT_PROVIDER_SGNR stamp = {};
        stamp.cbStruct = sizeof stamp;
        stamp.sftVerifyAsOf = stampTime;
        stamp.csCertChain = c.stampCertificates;
        stamp.pasCertChain = &chain;
        stamp.dwError = c.stampError;
        CRYPT_PROVIDER_SGNR signer = {};
        signer.cbStruct = sizeof signer;
        signer.csCertChain = 1;
        signer.pasCertChain = &chain;
        signer.csCounterSigners = 1;
        signer.pasCounterSigners = &stamp;
        FILETIME before;
        GetSystemTimeAsFileTime(&before);
        const qz::CertificateFacts facts = qz::JudgeSigningCertificate(&signer);
        FILETIME after;
        GetSystemTimeAsFileTime(&after);
        EXPECT_TRUE(facts.known);
        EXPECT_EQ(c.timestamped, facts.timestamped);
        if (c.timestamped) {
            EXPECT_EQ(Ticks(stampTime), Ticks(facts.signingTime));
        } else {
            EXPECT_LE(Ticks(before), Ticks(facts.signingTime));
            EXPECT_GE(Ticks(after), Ticks(facts.signingTime));
        }
        EXPECT_EQ(!c.timestamped, facts.timeValid) << "judged at the time it gives";
    }
    CertFreeCertificateContext(certificate);
}

}  // namespace
