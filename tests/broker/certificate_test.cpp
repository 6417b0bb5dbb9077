// The signing certificate behind an accepted signature: valid at the signing time, meant for
// code signing, allowed to sign, chained to a trusted root; judged by the module's own
// verdict export and by the broker's walk alike.
#include "provider_sandbox.h"
#include "qzbroker.h"
#include "qzframework.h"
#include "test_guids.h"

#include <gtest/gtest.h>

#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>

#include <string>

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
    };
    const Case cases[] = {
        {"one.dll", QZ_REFUSAL_NONE, true, true, true, true, false},
        {"timestamped.dll", QZ_REFUSAL_NONE, true, true, true, true, false},
        {"expired.dll", QZ_REFUSAL_NOT_TIME_VALID, false, true, true, true, false},
        {"not_yet_valid.dll", QZ_REFUSAL_NOT_TIME_VALID, false, true, true, true, false},
        {"email_only.dll", QZ_REFUSAL_WRONG_USAGE, true, false, true, true, false},
        {"no_signing_usage.dll", QZ_REFUSAL_KEY_USAGE, true, true, false, true, false},
        {"self_signed.dll", QZ_REFUSAL_UNTRUSTED_ROOT, true, true, true, false, true},
        {"untrusted_root.dll", QZ_REFUSAL_UNTRUSTED_ROOT, true, true, true, false, false},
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
            if (!c.trustedRoot) {
                EXPECT_NE(0u, verdict.dwChainErrors & CERT_TRUST_IS_UNTRUSTED_ROOT);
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

// The result structure is versioned by its size; a pointer or size it cannot fill is
// refused without a write beyond cbSize.
TEST_F(Certificate, TheVerdictExportRefusesWhatItCannotFill) {
    RegisterFixture("one.dll");
    EXPECT_EQ(E_POINTER, QZVerifyComponentW(kClsidAlpha, 0, nullptr));
    tagQZCOMPONENTVERDICTW verdict;
    memset(&verdict, 0xA5, sizeof verdict);
    verdict.cbSize = sizeof verdict - 1;
    EXPECT_EQ(E_INVALIDARG, QZVerifyComponentW(kClsidAlpha, 0, &verdict));
    EXPECT_EQ(0xA5A5A5A5u, verdict.dwFlags) << "written although too small";
    EXPECT_EQ(HRESULT(QZ_HRESULT_FROM_RESULT(QZ_E_NOTREGISTERED)), [] {
        tagQZCOMPONENTVERDICTW none = {};
        none.cbSize = sizeof none;
        const HRESULT result = QZVerifyComponentW(kClsidBeta, 0, &none);
        EXPECT_EQ(DWORD(QZ_REFUSAL_NOT_REGISTERED), none.dwRefusal);
        return result;
    }());
}

}  // namespace
