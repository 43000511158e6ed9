#pragma once
#include <span>
#include <string>
#include <string_view>

namespace moxel {

struct ChangelogRelease {
    std::string_view version;
    std::span<const std::string_view> items;
};

std::span<const ChangelogRelease> changelog_releases();

// The version line, then each release with its items; ends with a line feed.
std::string changelog_text();

// Writes `changelog_text` to stdout.
void print_changelog();

}  // namespace moxel
