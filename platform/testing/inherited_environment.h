#pragma once
// What a child that a test starts keeps of the test's environment although the test gives it one
// of its own: PATH, and the sanitizers' options, so that a child built with a sanitizer reports
// the way the test run asked (the ThreadSanitizer run collects the reports of every process in
// files).
#include <string_view>

namespace moxel::testing {

inline bool inherited_by_children(std::string_view name) {
    return name == "PATH" || name.ends_with("SAN_OPTIONS");
}

}  // namespace moxel::testing
