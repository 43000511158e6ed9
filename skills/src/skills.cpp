/*
 * Finds skill files, validates them and renders them as a list for the system prompt. Discovery
 * visits the folders and extra paths in a fixed order, the folder scan proposes candidate files
 * with a fallback name, and load_skill_file decides whether each becomes a Skill. A file that
 * fails a check is dropped without a report. Duplicate names are removed only after the sources
 * have been collected, because the final name is known only once a file is loaded.
 */
#include "skills/src/skills.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "platform/src/fs.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"
#include "skills/src/skill_frontmatter.h"
#include "skills/src/sorted_dir_entries.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// Both limits are inclusive and count bytes, so a description with non-ASCII text reaches its
// limit in fewer than 1024 characters.
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxDescriptionBytes = 1024;
constexpr std::string_view kSkillFileName = "SKILL.md";

bool is_valid_skill_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string without_md_suffixes(std::string name) {
    while (name.ends_with(".md")) name.resize(name.size() - 3);
    return name;
}

// The folder's own name: its last component that is not empty or ".", as long as that is valid
// UTF-8 and not "..".
std::string folder_default_name(const fs::path& dir) {
    std::string last;
    for (const fs::path& element : dir) {
        const std::string& text = element.native();
        // For "packs/lint/." the elements are "packs", "lint" and ".", which leaves "lint";
        // filename() would give ".".
        if (!text.empty() && text != "." && text != "/") last = text;
    }
    // The fallback "skill" passes the name check itself. A readable but unsuitable name such as
    // "My Skill" is returned as it is, and the file then loads only if its front matter supplies a
    // name.
    if (last.empty() || last == ".." || !is_valid_utf8(last)) return "skill";
    return last;
}

std::string stem_default_name(const fs::path& file) {
    std::string stem = file.stem().native();
    if (stem.empty() || !is_valid_utf8(stem)) return "skill";
    return stem;
}

// The front matter text between an opening "---" line and the next "\n---", or nothing.
std::optional<std::string_view> frontmatter_text(std::string_view text) {
    // Trimming the end too cannot change the outcome: the closing fence ends in a dash.
    text = trim_unicode_space(text);
    if (!text.starts_with("---")) return std::nullopt;
    // Only carriage returns may stand between the dashes and the line feed, so "--- title" and
    // "----" open nothing here, while strip_template_frontmatter accepts both.
    std::size_t pos = 3;
    while (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos >= text.size() || text[pos] != '\n') return std::nullopt;
    const std::string_view rest = text.substr(pos + 1);
    // The line feed of the opening line is already consumed, so "---" directly followed by a "---"
    // line does not count as a closed block.
    const std::size_t closing = rest.find("\n---");
    if (closing == std::string_view::npos) return std::nullopt;
    return rest.substr(0, closing);
}

// A skill's own text inside the block: markup in it must neither close the block nor open an
// element of its own. Every text put in the block goes through append_element.
void append_markup_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // Escaping the ampersand too keeps text that already reads "&lt;" distinct: it becomes
            // "&amp;lt;".
            case '&':
                out += "&amp;";
                break;
            default:
                out += c;
        }
    }
}

// "<tag>text</tag>" with the text escaped.
void append_element(std::string& out, std::string_view tag, std::string_view text) {
    out += '<';
    out += tag;
    out += '>';
    append_markup_escaped(out, text);
    out += "</";
    out += tag;
    out += '>';
}

void add_if_loaded(std::vector<Skill>& skills, const fs::path& path, const std::string& name) {
    if (auto skill = load_skill_file(path, name)) skills.push_back(std::move(*skill));
}

}  // namespace

std::optional<Skill> load_skill_file(const fs::path& path, const std::string& default_name) {
    auto bytes = read_file(path);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;

    Frontmatter frontmatter;
    // Missing or unparsable front matter needs no branch of its own: the defaults have no
    // description, and that rejects the file below.
    if (auto yaml = frontmatter_text(*bytes)) {
        if (auto parsed = parse_frontmatter(*yaml)) frontmatter = std::move(*parsed);
    }

    // This view points into the front matter's own string, which must stay unchanged until the
    // copy in the return statement.
    const std::string_view description =
        frontmatter.description ? trim_unicode_space(*frontmatter.description) : std::string_view();
    if (description.empty() || description.size() > kMaxDescriptionBytes) return std::nullopt;

    // The default replaces an absent or null name, not an invalid one: "name: My Skill" in a
    // folder "lint" drops the file.
    std::string name = frontmatter.name.value_or(default_name);
    if (!is_valid_skill_name(name)) return std::nullopt;

    return Skill{std::move(name), std::string(description), path,
                 frontmatter.disable_model_invocation};
}

void scan_skill_dir(const fs::path& dir, std::vector<Skill>& skills) {
    std::vector<fs::directory_entry> entries = sorted_dir_entries(dir);
    if (entries.empty()) return;

    const fs::path own_skill = dir / kSkillFileName;
    // The folder's own file is added ahead of the sorted entries, so it wins over a sibling that
    // has the same name. The loop below skips it by name to avoid loading it twice.
    if (is_regular_file_quiet(own_skill))
        add_if_loaded(skills, own_skill, folder_default_name(dir));

    for (const fs::directory_entry& entry : entries) {
        // The decoded text serves the name tests and the fallback name; the file is opened through
        // the entry's original path.
        const std::string name = decode_utf8_lossy(entry.path().filename().native());
        if (name.starts_with('.')) continue;
        if (is_directory_quiet(entry)) {
            const fs::path nested = entry.path() / kSkillFileName;
            if (is_regular_file_quiet(nested)) add_if_loaded(skills, nested, name);
        } else if (name.ends_with(".md") && name != kSkillFileName) {
            add_if_loaded(skills, entry.path(), without_md_suffixes(name));
        }
    }
}

std::vector<Skill> discover_skills(const fs::path& cwd, const fs::path& config_dir,
                                   const std::vector<fs::path>& extra_paths, bool no_default_dirs) {
    std::vector<Skill> found;
    if (!no_default_dirs) {
        // The configuration folder comes first here, so its skill beats a project skill of the
        // same name. Prompt templates use the opposite order.
        scan_skill_dir(config_dir / "skills", found);
        scan_skill_dir(cwd / ".moxel" / "skills", found);
    }
    for (const fs::path& path : extra_paths) {
        if (is_regular_file_quiet(path)) {
            add_if_loaded(found, path, stem_default_name(path));
        } else {
            scan_skill_dir(path, found);
        }
    }

    std::vector<Skill> skills;
    std::unordered_set<std::string> seen;
    for (Skill& skill : found) {
        // The set takes its own copy of the name before the skill is moved. A file rejected on
        // loading never reaches this point and so does not block its name.
        if (seen.insert(skill.name).second) skills.push_back(std::move(skill));
    }
    return skills;
}

std::optional<std::string> skills_prompt_block(const std::vector<Skill>& skills) {
    std::string block;
    for (const Skill& skill : skills) {
        if (skill.disable_model_invocation) continue;
        block += "  <skill>";
        append_element(block, "name", skill.name);
        append_element(block, "description", skill.description);
        append_element(block, "location", decode_utf8_lossy(skill.location.native()));
        block += "</skill>\n";
    }
    // The list is also empty when each skill has opted out, and then the heading is left out as
    // well.
    if (block.empty()) return std::nullopt;
    return "The following skills provide specialized instructions for specific tasks.\n"
           "Use the read tool to load a skill's file when the task matches its description.\n"
           "\n"
           "<available_skills>\n" +
           block + "</available_skills>";
}

}  // namespace moxel
