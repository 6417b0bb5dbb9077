// Wildcard patterns on a product's name, publisher and identifiers.
#include "product_filter.h"

#include "product_columns.h"
#include "terminal_width.h"

#include <algorithm>

namespace qztool {
namespace {

// Each option and the columns its pattern is tried on: one row per option.
struct FilterOption {
    const char* option;
    std::vector<const wchar_t*> columns;
};

const std::vector<FilterOption>& FilterOptions() {
    static const std::vector<FilterOption> options = {
        {"name", {L"name"}},
        {"publisher", {L"publisher"}},
        {"id", {std::begin(kIdentifierColumns), std::end(kIdentifierColumns)}},
    };
    return options;
}

// Case is folded once, by the system's invariant upper-casing, which maps each UTF-16 unit
// to one: "é" and "É" meet, and "ß" stays itself.
std::wstring Folded(const std::wstring& text) {
    std::wstring folded = text;
    if (!folded.empty()) {
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), static_cast<int>(text.size()), &folded[0],
                      static_cast<int>(folded.size()), nullptr, nullptr, 0);
    }
    return folded;
}

std::u32string CodePoints(const std::wstring& text) {
    std::u32string points;
    char32_t c = 0;
    for (size_t at = 0; at < text.size();) {
        at = NextCodePoint(text, at, &c);
        points.push_back(c);
    }
    return points;
}

// Whether `text` matches `pattern`, * standing for any run of characters and ? for one (a
// surrogate pair is one); both already folded. The classic walk: on a mismatch after a *,
// let that * take one more character and try again.
bool FoldedMatch(const std::u32string& pattern, const std::u32string& text) {
    size_t p = 0, t = 0, star = std::u32string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == U'?' || (pattern[p] != U'*' && pattern[p] == text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == U'*') {
            star = p++;
            resume = t;
        } else if (star != std::u32string::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    return p == pattern.size();
}

}  // namespace

const wchar_t* const kIdentifierColumns[3] = {L"product_id", L"provider_key", L"product_code"};

const std::set<std::string>& ProductFilter::Options() {
    static const std::set<std::string> names = [] {
        std::set<std::string> all;
        for (const FilterOption& option : FilterOptions()) all.insert(option.option);
        return all;
    }();
    return names;
}

bool ProductFilter::Parse(const ParsedArguments& options, std::string* error) {
    rules_.clear();
    for (const FilterOption& option : FilterOptions()) {
        if (!options.Has(option.option)) continue;
        const std::string pattern = options.Get(option.option);
        if (pattern.empty()) {
            *error = std::string("--") + option.option + " needs a pattern, for example \"Norvane*\" (* and ? are wildcards)";
            return false;
        }
        rules_.push_back({CodePoints(Folded(WideFromUtf8(pattern))), option.columns});
    }
    return true;
}

bool ProductFilter::Admits(const std::vector<Cell>& productRow) const {
    for (const Rule& rule : rules_) {
        const bool matched = std::any_of(rule.columns.begin(), rule.columns.end(), [&](const wchar_t* name) {
            const Cell& cell = productRow.at(ColumnIndex(name));
            return cell.kind != Cell::kNull && FoldedMatch(rule.pattern, CodePoints(Folded(cell.text)));
        });
        if (!matched) return false;
    }
    return true;
}

bool SameTextIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace qztool
