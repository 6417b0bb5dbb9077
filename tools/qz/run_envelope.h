// What every line of qz's JSON Lines output carries besides its row: which machine, when,
// which run, and which qz, so that lines from many machines can be told apart in one store.
#ifndef QZ_TOOL_RUN_ENVELOPE_H
#define QZ_TOOL_RUN_ENVELOPE_H

#include <string>

namespace qztool {

// The version of the line's layout. A new member that readers may ignore keeps it; a
// member removed, renamed or given another meaning or type raises it.
constexpr int kSchemaVersion = 1;

// The envelope's members as JSON text ("\"schema_version\": 1, ..."), the same for every
// line of one run: taken once, at the first call.
const std::wstring& RunEnvelopeMembers();

}  // namespace qztool

#endif
