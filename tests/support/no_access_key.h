// Denies every access to one registry key for its lifetime, reading included.
#ifndef QZ_TEST_NO_ACCESS_KEY_H
#define QZ_TEST_NO_ACCESS_KEY_H

#include <windows.h>

namespace qztest {

class NoAccessKey {
public:
    NoAccessKey(HKEY root, const char* path);
    ~NoAccessKey();
    NoAccessKey(const NoAccessKey&) = delete;
    NoAccessKey& operator=(const NoAccessKey&) = delete;
    bool locked() const { return locked_; }

private:
    HKEY key_ = nullptr;  // opened with the right to change its DACL, kept to undo it
    bool locked_ = false;
};

}  // namespace qztest

#endif
