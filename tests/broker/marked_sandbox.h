// The broker sandbox of the trust tests that count which code ran: the fixtures' run marks,
// providers registered by path alone (nothing of theirs is loaded to register them), and
// trusted walks.
#ifndef QZ_TEST_MARKED_SANDBOX_H
#define QZ_TEST_MARKED_SANDBOX_H

#include "handles.h"
#include "provider_sandbox.h"
#include "run_marks.h"

#include <string>

namespace qztest {

// A path in the ANSI code page, for messages and child processes' command lines.
std::string Narrow(const std::wstring& wide);

// The current directory set for as long as it lives.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::wstring& folder);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

private:
    wchar_t previous_[MAX_PATH] = L"";
};

class MarkedSandbox : public ProviderSandbox {
protected:
    static constexpr int kAnsiRecordCount = 2;

    void SetUp() override;
    void TearDown() override;

    const RunMarks& marks() const { return *marks_; }
    void ClearMarks() { ZeroMemory(marks_, sizeof *marks_); }

    // An ANSI provider whose "File" is `file`, as it stands; the marks cleared.
    void RegisterFile(REFCLSID clsid, const std::wstring& file);

    // Trusted walks of the ANSI interface with publisher 1 required: the records handed on.
    int TrustedWalks(int walks);

    // One trusted walk of the Unicode interface: whether the provider was asked, and
    // why it was passed over if it was not (S_OK if it was not passed over).
    struct Verdict {
        bool asked = false;
        HRESULT skipped = S_OK;
    };
    Verdict TrustedWalkW(REFCLSID clsid);

private:
    qz::UniqueMapping marksMapping_;
    RunMarks* marks_ = nullptr;
};

}  // namespace qztest

#endif
