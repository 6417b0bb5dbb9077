// Makes the test root a trusted root of the prefix.
#include "trusted_test_root.h"

#include "crypt_handles.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace qzsandbox {
namespace {

using CertificateOwner = qz::UniqueHandle<PCCERT_CONTEXT, &::CertFreeCertificateContext>;

bool Fail(std::string* error, const std::string& what) {
    *error = what + " (error " + std::to_string(GetLastError()) + ")";
    return false;
}

}  // namespace

bool TrustTestRoot(const std::string& certificateFile, bool* missing, std::string* error) {
    std::ifstream in(certificateFile, std::ios::binary);
    *missing = !in;
    if (!in) return false;
    const std::vector<BYTE> encoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const CertificateOwner root(
        CertCreateCertificateContext(X509_ASN_ENCODING, encoded.data(), static_cast<DWORD>(encoded.size())));
    if (!root) return Fail(error, certificateFile + " is no certificate");

    const qz::UniqueCertStore store(
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
    if (!store) return Fail(error, "cannot open the machine's root store");
    // Present already, from an earlier run in this prefix? (Roots of earlier builds stay:
    // Wine does not keep a deletion from this store.)
    const CertificateOwner present(
        CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root.get(), nullptr));
    if (!present && !CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, encoded.data(),
                                                      static_cast<DWORD>(encoded.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        return Fail(error, "cannot add the test root to the machine's root store");
    }
    return true;
}

}  // namespace qzsandbox
