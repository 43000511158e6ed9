#pragma once
// The longest run of plain text that every match of a regular expression must contain, so that
// a search can skip with memmem over text that cannot match and run the engine only on the
// lines that hold the run. Conservative: any construct it does not fully understand gives no
// run, and the search then falls back to the engine alone.
#include <string>
#include <string_view>

namespace moxel {

// Empty when no run is certain: the pattern has top-level alternatives, inline options or verbs
// ("(?", "(*"), escapes that take arguments, or nothing literal outside groups and classes.
// Meant for case-sensitive patterns; the run never holds a newline.
std::string required_literal(std::string_view pattern);

}  // namespace moxel
