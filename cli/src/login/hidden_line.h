#pragma once
// A secret typed or piped on standard input: read as one line, never echoed.
#include <cstdio>
#include <string>

#include "platform/src/result.h"

namespace moxel {

// One line of `in` without its line feed (what came before the end of input when there is no
// line feed). When `in` is a terminal its echo is off while the line is read, and `prompt` is
// written to `prompt_out` first (nothing is written otherwise). Fails with "cannot read stdin".
Result<std::string> read_hidden_line(std::FILE* in, std::FILE* prompt_out, std::string_view prompt);

}  // namespace moxel
