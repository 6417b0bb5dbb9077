// qz's console writes: a surrogate pair never lies across two of them, since a console
// converts each write by itself. (A Wine console shows every character beyond the 16-bit
// range as two U+FFFD, split or not, so no terminal test can see this.)
#include "console_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::wstring kPair = L"\U0001F600";

// The lengths of the writes that carry `text`, `most` characters at most each.
std::vector<size_t> Writes(const std::wstring& text, size_t most) {
    std::vector<size_t> writes;
    for (size_t at = 0; at < text.size();) {
        const size_t chunk = qztool::ConsoleChunkLength(text, at, most);
        if (chunk == 0) break;
        writes.push_back(chunk);
        at += chunk;
    }
    return writes;
}

TEST(ConsoleChunks, NoWriteEndsInsideASurrogatePair) {
    struct Case {
        const char* name;
        std::wstring text;
        size_t most;
        std::vector<size_t> writes;
    } cases[] = {
        {"shorter than a write", L"abc" + kPair, 8192, {5}},
        {"a pair across the boundary goes whole into the next write", std::wstring(8191, L'a') + kPair + L"b", 8192,
         {8191, 3}},
        {"a pair that ends at the boundary", std::wstring(8190, L'a') + kPair + L"b", 8192, {8192, 1}},
        {"a text that ends in half a pair is written whole", std::wstring(8191, L'a') + L"\xD83D", 8192, {8192}},
        {"a write of one character takes a pair whole", L"a" + kPair + kPair, 1, {1, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.writes, Writes(c.text, c.most));
    }
}

TEST(ConsoleChunks, ALongRunOfPairsArrivesWhole) {
    // Pairs at either parity of every boundary: a run, one more character, another run.
    std::wstring run;
    for (int i = 0; i < 10000; ++i) run += kPair;
    const std::wstring text = run + L"x" + run;
    size_t at = 0;
    for (const size_t chunk : Writes(text, 8192)) {
        ASSERT_FALSE(IS_HIGH_SURROGATE(text[at + chunk - 1]) && at + chunk < text.size()) << "a write ending at " << at + chunk;
        at += chunk;
    }
    EXPECT_EQ(text.size(), at);
}

}  // namespace
