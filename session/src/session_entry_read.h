#pragma once
// Reading the lines of a session file back: the header and the full entries. Keys may come in
// any order ("type" included) and unknown keys are skipped; a key given twice, a missing
// required key, a value of the wrong kind or text after the object is an error.
#include <string_view>

#include "platform/src/result.h"
#include "session/src/session_entry.h"

namespace moxel {

Result<SessionHeader> parse_session_header(std::string_view line);
Result<SessionEntry> parse_session_entry(std::string_view line);

}  // namespace moxel
