/*
 * Keeps the release notes as constant data in the program and formats them into one text for
 * stdout, so showing them reads no file.
 */
#include "cli/src/changelog.h"

#include <fmt/format.h>

#include <cstdio>

#include "cli/src/help_text.h"

namespace moxel {
namespace {

// Items are printed one per line as written; a long sentence may run over two items.
constexpr std::string_view release_0_1_0[] = {
    "Print, JSON, RPC and interactive modes.",
    "Append-only JSONL sessions with forking and compaction.",
    "RPC server: prompt, steering, follow-up, abort, model/thinking control,",
    "compaction, session stats, fork, and HTML export commands.",
    "Standalone HTML export with markdown rendering and a light/dark theme.",
    "Package install/remove, MCP servers, skills and prompt templates.",
    "`moxel config` to inspect resolved settings and `moxel changelog`.",
};

// Printed in this order; a new release needs its own item array and a row here.
constexpr ChangelogRelease releases[] = {
    {"0.1.0", release_0_1_0},
};

}  // namespace

// The span refers to constant static data, so callers may keep it.
std::span<const ChangelogRelease> changelog_releases() { return releases; }

std::string changelog_text() {
    std::string out(version_line);
    out += '\n';
    for (const ChangelogRelease& release : changelog_releases()) {
        // The leading line feed puts a blank line before each release heading.
        fmt::format_to(std::back_inserter(out), "\n{} \u2014 changelog\n", release.version);
        for (std::string_view item : release.items) {
            fmt::format_to(std::back_inserter(out), "  - {}\n", item);
        }
    }
    return out;
}

void print_changelog() {
    const std::string text = changelog_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Pushes the text out of the stdio buffer now, without waiting for the program to exit.
    std::fflush(stdout);
}

}  // namespace moxel
