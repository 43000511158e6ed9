#pragma once
// The user's persistent preferences: the global settings.json of the configuration folder
// deep-merged with the project's .moxel/settings.json, read afresh at every call.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/src/json.h"

namespace moxel {

struct CompactionSettings {
    bool enabled = true;
    // Tokens kept free below the context window.
    std::uint64_t reserveTokens = 16384;
    // Estimated tokens of recent conversation kept verbatim.
    std::uint64_t keepRecentTokens = 20000;

    bool operator==(const CompactionSettings&) const = default;
};

struct McpServerConfig {
    std::string command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;

    bool operator==(const McpServerConfig&) const = default;
};

struct Settings {
    std::optional<std::string> defaultProvider;
    std::optional<std::string> defaultModel;
    // A thinking-level name, checked by the model resolution.
    std::optional<std::string> defaultThinkingLevel;
    std::optional<std::vector<std::string>> tools;
    CompactionSettings compaction;
    // The global patterns followed by those the project adds: a project can add, never remove.
    std::vector<std::string> denyBash;
    std::map<std::string, McpServerConfig> mcpServers;
    std::optional<std::string> theme;
    std::optional<std::vector<std::string>> enabledModels;
    std::optional<std::string> treeFilterMode;
    // Absolute folders whose project code may run; read from the global file only.
    std::vector<std::string> trustedProjects;

    bool operator==(const Settings&) const = default;
};

std::filesystem::path global_settings_path(const std::filesystem::path& config_folder);
std::filesystem::path project_settings_path(const std::filesystem::path& cwd);

struct LoadedSettings {
    Settings settings;
    // Whole lines: "moxel: ignoring {path}: {why}" for a file that could not be read, and
    // "moxel: ignoring invalid setting '{}' in {}" for each field that took its default because
    // its value did not fit.
    std::vector<std::string> warnings;
    // The mcpServers entries that the project file sets, wholly or in part: project code.
    std::set<std::string> project_mcp_servers;
    // The mcpServers of the global file alone: the servers that run in a project that is not
    // trusted (see mcp_servers_in_force).
    std::map<std::string, McpServerConfig> global_mcp_servers;
};

// Reads both files. A missing file is skipped silently; one that cannot be read as settings
// (unreadable, a FIFO, a device or a folder in its place, not UTF-8, malformed, a root that is
// not an object) is skipped with the warning "moxel: ignoring {path}: {why}". A field whose
// merged value does not fit takes its default and adds a warning, and the other fields stand.
LoadedSettings read_settings(const std::filesystem::path& cwd,
                             const std::filesystem::path& config_folder);

// Writes each warning line to stderr.
void report_settings_warnings(const LoadedSettings& loaded);

// read_settings, with its warnings written to stderr.
Settings load_settings(const std::filesystem::path& cwd,
                       const std::filesystem::path& config_folder);

// Deep merge in place: objects key by key (a known key merged at its position, a new key
// appended), anything else replaced wholesale by the overlay (null and arrays included).
void merge_settings_value(Json& accumulator, const Json& overlay);

}  // namespace moxel
