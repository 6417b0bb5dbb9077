// The trust check's verdict as one ordered table of rules. Each rule is a refusal code, the
// condition over the check's facts, the verdict member that shows it, the reason the
// broker's walk gives and its meaning in words. Admission, the refusal, the walk's reason,
// the verdict export and qz's text all come from the one table.
#ifndef QZ_TRUST_VERDICT_RULES_H
#define QZ_TRUST_VERDICT_RULES_H

#include <windows.h>

#include <cstddef>

#include "qzbroker.h"

namespace qz {

struct TrustReport;

enum class Judgement {
    Holds,
    Fails,
    Unjudged,  // what the rule needs is not known: an earlier rule speaks for it
};

// The walk's reason for a rule that refuses the module path itself: the resolution's code.
constexpr HRESULT kResolutionResult = S_FALSE;

struct VerdictRule {
    DWORD code;                                                  // QZ_REFUSAL_*
    const char* name;                                            // its name in tests' lists
    Judgement (*judge)(const TrustReport& facts, DWORD flags);  // the condition
    BOOL tagQZCOMPONENTVERDICTW::*member;  // TRUE there when the rule holds; null: none
    HRESULT skip;                          // the walk's reason when it is the refusal
    const wchar_t* meaning;                // why the module is refused, in words
};

// The rules in the order the check meets them.
struct VerdictRules {
    const VerdictRule* begin() const;
    const VerdictRule* end() const;
};
constexpr VerdictRules kVerdictRules{};

// Judges the facts once, in order: the first rule that fails is the refusal
// (QZ_REFUSAL_NONE when none does), and the report's refusal and admission are set.
void JudgeReport(TrustReport& facts, DWORD flags);

// The reason the walk reports for a refusal of these facts (S_OK for QZ_REFUSAL_NONE).
HRESULT SkipReason(const TrustReport& facts);

// Every rule's member of the verdict.
void FillRuleMembers(const TrustReport& facts, DWORD flags, tagQZCOMPONENTVERDICTW& verdict);

// A reason of the walk in words, as qz names a provider passed over; null for a reason that
// is no refusal of the check.
const wchar_t* SkipMeaning(HRESULT skip);

// A refusal code's name ("none", a rule's name, or "unknown").
const char* RefusalName(DWORD code);

// A refusal code in words: "none", a rule's meaning, or "refused" for a code no rule has.
const wchar_t* RefusalMeaning(DWORD code);

}  // namespace qz

#endif
