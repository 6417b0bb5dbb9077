// One provider asked in a process of its own: "qz provider-turn", which asks it through the
// broker as qz does and hands back over a pipe what it reported, and the side of qz that
// starts it, supervised by the time limit. qz goes this way once a turn was left behind.
#ifndef QZ_TOOL_ISOLATED_PROVIDER_H
#define QZ_TOOL_ISOLATED_PROVIDER_H

#include "broker_client.h"
#include "commands.h"
#include "provider_turns.h"

#include <string>
#include <vector>

namespace qztool {

// A record as a provider reported it, its texts owned: what a turn collects to hand on.
class OwnedRecord {
public:
    // The first `extent` bytes of a record (RecordExtent), as far as this qz knows its form.
    OwnedRecord(const tagQZPRODUCTRECORDW& record, DWORD extent);
    OwnedRecord() = default;
    // The record with its text members pointing at the owned texts; valid while this lives.
    const tagQZPRODUCTRECORDEXW& Record();
    DWORD extent() const { return extent_; }

    void Write(std::string* wire) const;
    bool Read(const char** cursor, const char* end);

private:
    DWORD extent_ = QZ_PRODUCTRECORD_SIZE;
    tagQZPRODUCTRECORDEXW record_ = {};
    // The wide record's three texts, then one slot per member of the record's member table.
    RecordText texts_[3 + qzrecord::kMemberCount];
};

// What the provider process handed back: the records, each skip reason (with its failure
// text for a crash or a hang), and whether it answered to the end.
struct IsolatedAnswer {
    std::vector<OwnedRecord> records;
    std::vector<SkippedProvider> skipped;
    bool finished = false;
    HRESULT result = S_OK;  // the broker's answer to the call
};

// The hidden command that asks one provider: "qz provider-turn {CLSID} [--trusted[=BITS]]
// [--provider-timeout SECONDS]"; its standard output is the pipe qz reads.
extern const char kProviderTurnCommand[];
int RunProviderTurn(const Arguments& arguments);

// Asks `provider` in a "qz provider-turn" process with qz's trust option and time limit;
// a process that ends without answering, or that outlasts the limit by a margin, is
// stopped and its outcome says so.
TurnOutcome AskInOwnProcess(const GUID& provider, const TrustOption& trust, IsolatedAnswer* answer);

}  // namespace qztool

#endif
