// JSON Lines output.
#include "ndjson_output.h"

#include "run_envelope.h"

namespace qztool {

void PrintNdjson(OutputStream& out, const Table& table) {
    const std::wstring& envelope = RunEnvelopeMembers();
    std::wstring text;
    for (size_t r = 0; r < table.rows().size(); ++r) {
        const std::wstring members = table.JsonMembers(r);
        text += L"{" + envelope + (members.empty() ? L"" : L", ") + members + L"}\n";
    }
    out.Document(text);
}

}  // namespace qztool
