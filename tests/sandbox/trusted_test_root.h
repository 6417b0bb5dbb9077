// The throwaway root that the signed test fixtures chain to, made a trusted root of the
// prefix the tests and the benchmark run in.
#ifndef QZ_SANDBOX_TRUSTED_TEST_ROOT_H
#define QZ_SANDBOX_TRUSTED_TEST_ROOT_H

#include <string>

namespace qzsandbox {

// Adds the certificate in `certificateFile` (DER) to the machine's trusted root store. Call before the process
// builds its first certificate chain (Wine reads the root store once per process) and
// while HKEY_LOCAL_MACHINE is not redirected, so that every sandbox's copy of the store
// has it. True when the root is in the store; a missing file is `missing`, not a failure.
bool TrustTestRoot(const std::string& certificateFile, bool* missing, std::string* error);

}  // namespace qzsandbox

#endif
