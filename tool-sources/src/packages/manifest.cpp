/*
 * Turns the TOML manifest into a Manifest and back. read_manifest loads the file and passes its
 * text to parse_manifest, where toml++ builds a tree and map_document copies it into typed values;
 * the first bad value ends the reading, and the file name is put before the message on the way
 * out. In the other direction manifest_text composes the whole file from the Manifest alone.
 * Comments, unknown keys and layout are therefore lost when a manifest is read and then written.
 */
#include "tool-sources/src/packages/manifest.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <exception>
#include <string_view>

#include "platform/src/fs.h"
#include "platform/src/temporary_file.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoVariant =
    "data did not match any variant of untagged enum Dependency";

std::string at(const toml::node& node) {
    const toml::source_position& begin = node.source().begin;
    return fmt::format(" at line {}, column {}", begin.line, begin.column);
}

// The article is part of the name because the text goes straight after "invalid type: ".
std::string_view kind_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a float";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        default:
            return "nothing";
    }
}

// A missing key and a value of another type both give nullopt. A caller that must tell them apart
// has to look at the node itself, as read_dependency does for "rev".
std::optional<std::string> text_member(const toml::table& table, std::string_view key) {
    if (const auto* value = table.get_as<std::string>(key)) return value->get();
    return std::nullopt;
}

// The Git form when "git" is a text (and "rev", if present, is one too), else the Path form when
// "path" is a text; other keys are ignored.
Result<Dependency> read_dependency(std::string_view name, const toml::node& node) {
    if (const toml::table* table = node.as_table()) {
        const toml::node* rev = table->get("rev");
        // A "rev" of the wrong type rules out the Git form instead of being dropped: { git =
        // "a/b", rev = 1 } is an error unless a "path" text is there too.
        if (auto git = text_member(*table, "git"); git && (!rev || rev->is_string())) {
            return GitDependency{std::move(*git), text_member(*table, "rev")};
        }
        if (auto path = text_member(*table, "path")) return PathDependency{std::move(*path)};
    }
    // Values that are not tables end here as well, so name = "1.0" is refused.
    return fail(fmt::format("{} for key `dependencies.{}`{}", kNoVariant, name, at(node)));
}

// A missing key gives an empty list, the same as an empty array. A value that is present must be
// an array of strings, and one wrong entry fails the whole list.
Result<std::vector<std::string>> read_text_list(const toml::table& moxel, std::string_view key) {
    std::vector<std::string> list;
    const toml::node* node = moxel.get(key);
    if (!node) return list;
    const toml::array* array = node->as_array();
    if (!array) {
        return fail(fmt::format("invalid type: {}, expected a sequence for key `moxel.{}`{}",
                                kind_name(*node), key, at(*node)));
    }
    for (const toml::node& entry : *array) {
        const auto* text = entry.as_string();
        if (!text) {
            return fail(fmt::format("invalid type: {}, expected a string for key `moxel.{}`{}",
                                    kind_name(entry), key, at(entry)));
        }
        list.push_back(text->get());
    }
    return list;
}

// Both sections are optional, and other top-level keys are ignored. Strings are copied out of the
// tree, so the result does not depend on it afterwards.
Result<Manifest> map_document(const toml::table& root) {
    Manifest manifest;
    if (const toml::node* node = root.get("dependencies")) {
        const toml::table* dependencies = node->as_table();
        if (!dependencies) {
            return fail(fmt::format("invalid type: {}, expected a table for key `dependencies`{}",
                                    kind_name(*node), at(*node)));
        }
        for (const auto& [key, value] : *dependencies) {
            auto dependency = read_dependency(key.str(), value);
            if (!dependency) return fail(dependency.error());
            // The parser rejects a repeated key, so emplace does not meet the same name twice.
            manifest.dependencies.emplace(std::string(key.str()), std::move(*dependency));
        }
    }
    if (const toml::node* node = root.get("moxel")) {
        const toml::table* moxel = node->as_table();
        if (!moxel) {
            return fail(fmt::format("invalid type: {}, expected a table for key `moxel`{}",
                                    kind_name(*node), at(*node)));
        }
        // Filled locally and stored only when all lists are read. An empty [moxel] section still
        // sets manifest.moxel, while an absent one leaves it unset; manifest_text keeps that
        // difference.
        MoxelTable table;
        // Each key is paired with a pointer to the list it fills. A new list needs an entry here
        // and a line in manifest_text, or it would be lost on writing.
        for (auto [key, list] : {std::pair{"skills", &table.skills},
                                 {"prompts", &table.prompts},
                                 {"themes", &table.themes},
                                 {"plugins", &table.plugins}}) {
            auto read = read_text_list(*moxel, key);
            if (!read) return fail(read.error());
            *list = std::move(*read);
        }
        manifest.moxel = std::move(table);
    }
    return manifest;
}

Result<Manifest> parse_manifest(std::string_view text) {
    // parse_error derives from a standard exception, so its handler must come first; the general
    // one would lose the line and column. No parsing exception leaves this function as long as it
    // derives from std::exception.
    try {
        return map_document(toml::parse(text));
    } catch (const toml::parse_error& error) {
        const toml::source_position& begin = error.source().begin;
        return fail(
            fmt::format("{} at line {}, column {}", error.description(), begin.line, begin.column));
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

// Appends a quoted TOML basic string, in which quotes, backslashes and control characters must be
// escaped. The text goes through decode_utf8_lossy first because read_manifest refuses a file that
// is not valid UTF-8.
void append_toml_string(std::string& out, std::string_view raw) {
    const std::string text = decode_utf8_lossy(raw);
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// A bare key may hold only ASCII letters, digits, "-" and "_". So my-pkg is written as it is,
// while a.b is quoted, since a bare dot would make it a table "a" with a key "b". An empty name
// becomes "".
void append_key(std::string& out, std::string_view name) {
    const bool bare = !name.empty() && name.find_first_not_of(
                                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789-_") == std::string_view::npos;
    if (bare) {
        out += name;
    } else {
        append_toml_string(out, name);
    }
}

void append_list_line(std::string& out, std::string_view key,
                      const std::vector<std::string>& list) {
    // Nothing is lost by leaving the line out: read_text_list gives an empty list for a missing
    // key.
    if (list.empty()) return;
    out += key;
    out += " = [";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ", ";
        append_toml_string(out, list[i]);
    }
    out += "]\n";
}

}  // namespace

Result<Manifest> read_manifest(const fs::path& folder) {
    const fs::path path = folder / kManifestFileName;
    auto text = read_file_if_exists(path);
    // There are two levels here: the outer result fails when reading fails, while an empty
    // optional inside means there is no file, which counts as an empty manifest.
    if (!text) return fail(fmt::format("cannot read {}: {}", path.native(), text.error()));
    if (!*text) return Manifest{};
    // Done before parsing, so that wrong encoding gets its own message.
    if (!is_valid_utf8(**text)) {
        return fail(
            fmt::format("invalid {}: stream did not contain valid UTF-8", kManifestFileName));
    }
    auto manifest = parse_manifest(**text);
    if (!manifest) return fail(fmt::format("invalid {}: {}", kManifestFileName, manifest.error()));
    return manifest;
}

// The error is dropped, so a broken manifest looks like an empty one. This suits listing; writing
// the result back would replace the broken file with an empty manifest.
Manifest manifest_or_empty(Result<Manifest> read) {
    if (!read) return Manifest{};
    return std::move(*read);
}

// Writes one inline table per dependency, such as tool = { git = "owner/repo", rev = "v1" }. The
// [dependencies] heading is there even when no dependency follows.
std::string manifest_text(const Manifest& manifest) {
    std::string out = "[dependencies]\n";
    for (const auto& [name, dependency] : manifest.dependencies) {
        append_key(out, name);
        if (const auto* git = std::get_if<GitDependency>(&dependency)) {
            out += " = { git = ";
            append_toml_string(out, git->git);
            if (git->rev) {
                out += ", rev = ";
                append_toml_string(out, *git->rev);
            }
        } else {
            out += " = { path = ";
            append_toml_string(out, std::get<PathDependency>(dependency).path);
        }
        out += " }\n";
    }
    // The heading is written even when all four lists are empty, so reading the text back sets
    // manifest.moxel again.
    if (manifest.moxel) {
        out += "\n[moxel]\n";
        append_list_line(out, "skills", manifest.moxel->skills);
        append_list_line(out, "prompts", manifest.moxel->prompts);
        append_list_line(out, "themes", manifest.moxel->themes);
        append_list_line(out, "plugins", manifest.moxel->plugins);
    }
    return out;
}

Status write_manifest(const fs::path& folder, const Manifest& manifest) {
    const fs::path path = folder / kManifestFileName;
    // The complete text is composed before the file is touched.
    if (auto written = replace_file_atomically(path, manifest_text(manifest), 0666); !written) {
        return fail(fmt::format("cannot write {}: {}", path.native(), written.error()));
    }
    return {};
}

}  // namespace moxel
