// JSON Lines: one object per row and line, the run's envelope first, then the row's
// members as the JSON array form has them.
#ifndef QZ_TOOL_NDJSON_OUTPUT_H
#define QZ_TOOL_NDJSON_OUTPUT_H

#include "output.h"

namespace qztool {

// Nothing at all for a table without rows, so that an empty listing is an empty file.
void PrintNdjson(OutputStream& out, const Table& table);

}  // namespace qztool

#endif
