/*
 * Loads the global and the project settings.json, overlays the second on the first and converts
 * the result into typed settings. Both files are read when a SettingsReader is constructed; its
 * read() then merges them and passes each key through a reader function that either yields a value
 * or fails. A failed key adds a warning and leaves its field at the default, so one bad setting
 * does not spoil the others. Trust and deny patterns bypass the merge and are taken from the files
 * directly.
 */
#include "config/src/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/src/fs.h"
#include "platform/src/utf8.h"

namespace moxel {

namespace fs = std::filesystem;

fs::path global_settings_path(const fs::path& config_folder) {
    return config_folder / "settings.json";
}

fs::path project_settings_path(const fs::path& cwd) { return cwd / ".moxel" / "settings.json"; }

// Objects merge key by key at every depth; anything else, arrays included, is replaced whole.
// {"a":{"x":1,"y":2}} overlaid with {"a":{"y":3}} gives {"a":{"x":1,"y":3}}. A null in the overlay
// also replaces, which lets a project unset an optional setting such as theme.
void merge_settings_value(Json& accumulator, const Json& overlay) {
    if (accumulator.is_object() && overlay.is_object()) {
        for (const auto& [key, value] : overlay.items()) {
            auto found = accumulator.find(key);
            if (found != accumulator.end())
                merge_settings_value(*found, value);
            else
                accumulator[key] = value;
        }
        return;
    }
    accumulator = overlay;
}

namespace {

// Every reader takes the member (null when the key is absent) and fails when it does not fit.
struct Invalid {};
template <class T>
using Read = std::expected<T, Invalid>;
// Converts to the failure state of any Read<T>, so every reader can return it whatever its value
// type.
const auto kInvalid = std::unexpected(Invalid{});

Read<std::string> text(const Json& value) {
    if (!value.is_string()) return kInvalid;
    return value.get<std::string>();
}

// One item that is not a string fails the whole list; no shortened list is returned.
Read<std::vector<std::string>> text_list(const Json& value) {
    if (!value.is_array()) return kInvalid;
    std::vector<std::string> list;
    for (const Json& item : value) {
        if (!item.is_string()) return kInvalid;
        list.push_back(item.get<std::string>());
    }
    return list;
}

// The JSON library stores signed and unsigned integers as separate kinds, so both are accepted as
// long as the value is not negative. -1, 1.5 and also 1.0, which is held as a float, are refused.
Read<std::uint64_t> token_count(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return kInvalid;
}

// Optional fields: absent or null is none.
Read<std::optional<std::string>> optional_text(const Json* value) {
    if (value == nullptr || value->is_null()) return std::nullopt;
    auto read = text(*value);
    if (!read) return kInvalid;
    return std::optional(std::move(*read));
}

Read<std::optional<std::vector<std::string>>> optional_text_list(const Json* value) {
    if (value == nullptr || value->is_null()) return std::nullopt;
    auto read = text_list(*value);
    if (!read) return kInvalid;
    return std::optional(std::move(*read));
}

// Fields with a default: absent is the default, null is a type error.
Read<std::vector<std::string>> text_list_or_empty(const Json* value) {
    if (value == nullptr) return std::vector<std::string>();
    return text_list(*value);
}

// Members that are absent keep the defaults of CompactionSettings. A member of the wrong type
// fails the whole group, so a valid "enabled" next to a bad "reserveTokens" is dropped with it.
Read<CompactionSettings> compaction_settings(const Json* value) {
    CompactionSettings settings;
    if (value == nullptr) return settings;
    if (!value->is_object()) return kInvalid;
    if (const Json* enabled = json_member(*value, "enabled")) {
        if (!enabled->is_boolean()) return kInvalid;
        settings.enabled = enabled->get<bool>();
    }
    // Pairs each key with a pointer to its field, so both counts go through the same check.
    for (auto [key, field] :
         {std::pair{"reserveTokens", &CompactionSettings::reserveTokens},
          std::pair{"keepRecentTokens", &CompactionSettings::keepRecentTokens}}) {
        if (const Json* count = json_member(*value, key)) {
            auto read = token_count(*count);
            if (!read) return kInvalid;
            settings.*field = *read;
        }
    }
    return settings;
}

Read<McpServerConfig> mcp_server(const Json& value) {
    if (!value.is_object()) return kInvalid;
    McpServerConfig server;
    // The one required member: without a command the entry is invalid, whereas args and env may be
    // left out.
    const Json* command = json_member(value, "command");
    if (command == nullptr) return kInvalid;
    auto command_text = text(*command);
    if (!command_text) return kInvalid;
    server.command = std::move(*command_text);
    auto args = text_list_or_empty(json_member(value, "args"));
    if (!args) return kInvalid;
    server.args = std::move(*args);
    if (const Json* env = json_member(value, "env")) {
        if (!env->is_object()) return kInvalid;
        for (const auto& [name, item] : env->items()) {
            auto item_text = text(item);
            if (!item_text) return kInvalid;
            server.env[name] = std::move(*item_text);
        }
    }
    return server;
}

Read<std::map<std::string, McpServerConfig>> mcp_servers(const Json* value) {
    std::map<std::string, McpServerConfig> servers;
    if (value == nullptr) return servers;
    if (!value->is_object()) return kInvalid;
    for (const auto& [name, item] : value->items()) {
        auto server = mcp_server(item);
        // One entry that does not fit rejects the whole map, not just that server.
        if (!server) return kInvalid;
        servers[name] = std::move(*server);
    }
    return servers;
}

// Only absolute folders: a relative entry would trust whatever folder moxel happens to run in.
Read<std::vector<std::string>> trusted_projects(const Json* value) {
    auto list = text_list_or_empty(value);
    if (!list) return list;
    // One relative entry rejects the entire list. "~/work" counts as relative here, since nothing
    // expands it.
    for (const std::string& folder : *list)
        if (!folder.starts_with('/')) return kInvalid;
    return list;
}

// A settings file as an object; nothing when it is missing. A file that is there but cannot be
// read as settings (unreadable, not UTF-8, malformed, not an object) is skipped with a warning
// that names it and says why: the settings it stands for are silently gone otherwise. A FIFO, a
// device or a folder in its place is never opened for a blocking read.
std::optional<Json> read_settings_object(const fs::path& path, std::vector<std::string>& warnings) {
    // Returns nullopt so that each failing check below can record its warning and leave in a
    // single statement.
    const auto ignoring = [&](std::string_view why) {
        warnings.push_back(fmt::format("moxel: ignoring {}: {}", path.string(), why));
        return std::nullopt;
    };
    auto content = read_file_if_exists(path);
    if (!content) return ignoring(content.error());
    if (!*content) return std::nullopt;
    if (!is_valid_utf8(**content)) return ignoring("not valid UTF-8");
    auto parsed = parse_json_lenient(**content);
    if (!parsed) return ignoring(parsed.error());
    if (!parsed->is_object()) return ignoring("not a JSON object");
    return std::move(*parsed);
}

// Meant for a single use: construction reads both files, and read() moves the collected result
// out, leaving loaded_ spent.
class SettingsReader {
  public:
    SettingsReader(fs::path global_path, fs::path project_path)
        : global_path_(std::move(global_path)),
          project_path_(std::move(project_path)),
          global_(read_settings_object(global_path_, loaded_.warnings)),
          project_(read_settings_object(project_path_, loaded_.warnings)) {}

    LoadedSettings read() {
        Json merged = Json::object();
        if (global_) merge_settings_value(merged, *global_);
        if (project_) {
            // The project may not widen trust nor drop the user's deny patterns.
            Json overlay = *project_;
            overlay.erase("trustedProjects");
            overlay.erase("denyBash");
            merge_settings_value(merged, overlay);
        }
        Settings& s = loaded_.settings;
        take(merged, "defaultProvider", optional_text, s.defaultProvider);
        take(merged, "defaultModel", optional_text, s.defaultModel);
        take(merged, "defaultThinkingLevel", optional_text, s.defaultThinkingLevel);
        take(merged, "tools", optional_text_list, s.tools);
        take(merged, "compaction", compaction_settings, s.compaction);
        // Collected from both files instead of merged, because a merge would let the project's
        // array replace the user's.
        s.denyBash = deny_patterns();
        take(merged, "mcpServers", mcp_servers, s.mcpServers);
        // Names come from the raw project object, so they are recorded even when the entries
        // themselves do not fit. The object test is needed because the member may hold anything.
        if (const Json* servers = project_ ? json_member(*project_, "mcpServers") : nullptr;
            servers && servers->is_object())
            for (const auto& [name, value] : servers->items())
                loaded_.project_mcp_servers.insert(name);
        // Read again from the global file alone, so the user's own servers stay available without
        // the project's changes. A list that does not fit becomes an empty map, and no warning is
        // added at this point.
        if (global_)
            loaded_.global_mcp_servers = mcp_servers(json_member(*global_, "mcpServers"))
                                             .value_or(std::map<std::string, McpServerConfig>{});
        take(merged, "theme", optional_text, s.theme);
        take(merged, "enabledModels", optional_text_list, s.enabledModels);
        take(merged, "treeFilterMode", optional_text, s.treeFilterMode);
        // Read from the global file only; with no such file the default stays.
        if (global_)
            take_from(*global_, global_path_, "trustedProjects", trusted_projects,
                      s.trustedProjects);
        return std::move(loaded_);
    }

  private:
    template <class T>
    void take(const Json& merged, const char* key, Read<T> (*read)(const Json*), T& field) {
        // The field is assigned only on success, so after a failure it still holds its default.
        // json_member's null for an absent key goes to the reader, which decides what absence
        // means.
        if (auto value = read(json_member(merged, key))) {
            field = std::move(*value);
            return;
        }
        warn(key, culprit(key, read));
    }

    template <class T>
    void take_from(const Json& file, const fs::path& path, const char* key,
                   Read<T> (*read)(const Json*), T& field) {
        // Unlike take, the value comes from one known file, so that file is named without a
        // search.
        if (auto value = read(json_member(file, key)))
            field = std::move(*value);
        else
            warn(key, path);
    }

    // The file to name for a merged value that does not fit: the project file when it has the
    // key and the global value alone fits, else the global file.
    template <class T>
    const fs::path& culprit(const char* key, Read<T> (*read)(const Json*)) const {
        // Order matters: a key the project lacks can only have come from the global file. If both
        // files have the key and the global value fails by itself, the global file is named even
        // when the project's value is bad too. With a global theme of "dark" and a project theme
        // of 5, the project file is named.
        if (!project_ || json_member(*project_, key) == nullptr) return global_path_;
        if (global_ && !read(json_member(*global_, key))) return global_path_;
        return project_path_;
    }

    std::vector<std::string> deny_patterns() {
        std::vector<std::string> patterns;
        // Each file's list is checked separately, so an invalid project list costs only the
        // project's patterns and the user's remain.
        if (global_) take_from(*global_, global_path_, "denyBash", text_list_or_empty, patterns);
        if (project_) {
            std::vector<std::string> added;
            take_from(*project_, project_path_, "denyBash", text_list_or_empty, added);
            // The search covers patterns already added, so repeats within the project's list are
            // dropped as well. Global [a, b] with project [b, c, c] gives a, b, c, the user's
            // first.
            for (std::string& pattern : added)
                if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end())
                    patterns.push_back(std::move(pattern));
        }
        return patterns;
    }

    void warn(const char* key, const fs::path& file) {
        loaded_.warnings.push_back(
            fmt::format("moxel: ignoring invalid setting '{}' in {}", key, file.string()));
    }

    LoadedSettings loaded_;  // first: the file reads add their warnings to it
    fs::path global_path_;
    fs::path project_path_;
    std::optional<Json> global_;
    std::optional<Json> project_;
};

}  // namespace

// Only collects warnings and prints nothing; the caller decides whether to pass the result to
// report_settings_warnings.
LoadedSettings read_settings(const fs::path& cwd, const fs::path& config_folder) {
    return SettingsReader(global_settings_path(config_folder), project_settings_path(cwd)).read();
}

void report_settings_warnings(const LoadedSettings& loaded) {
    for (const std::string& warning : loaded.warnings) {
        // The newline is joined on first so that each warning goes out in a single write call.
        const std::string line = warning + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

// Keeps just the merged settings. The separate global and project server lists are dropped here,
// so a caller that must tell them apart needs read_settings.
Settings load_settings(const fs::path& cwd, const fs::path& config_folder) {
    LoadedSettings loaded = read_settings(cwd, config_folder);
    report_settings_warnings(loaded);
    return std::move(loaded.settings);
}

}  // namespace moxel
