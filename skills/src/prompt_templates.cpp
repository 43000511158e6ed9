/*
 * Turns a message such as "/review main.cpp" into the text of a markdown template. Expansion
 * parses the message first and touches the file system only for an invocation; it then builds a
 * fresh table, reads the one file found and substitutes the arguments into its body. Precedence
 * rests on scan order: inserts use try_emplace, so a name entered earlier is not replaced.
 */
#include "skills/src/prompt_templates.h"

#include "platform/src/fs.h"
#include "platform/src/utf8.h"
#include "skills/src/sorted_dir_entries.h"
#include "skills/src/template_arguments.h"

namespace moxel {

namespace fs = std::filesystem;

void scan_prompt_dir(const fs::path& dir, PromptTemplateTable& table) {
    for (const fs::directory_entry& entry : sorted_dir_entries(dir)) {
        std::string name = decode_utf8_lossy(entry.path().filename().native());
        if (!name.ends_with(".md") || !is_regular_file_quiet(entry)) continue;
        while (name.ends_with(".md")) name.resize(name.size() - 3);
        // The name has lost each trailing ".md" by now, so "x.md.md" is entered as "x".
        table.try_emplace(std::move(name), entry.path());
    }
}

PromptTemplateTable discover_prompt_templates(const fs::path& cwd, const fs::path& config_dir,
                                              const std::vector<fs::path>& extra_paths,
                                              bool no_default_dirs) {
    PromptTemplateTable table;
    if (!no_default_dirs) {
        scan_prompt_dir(cwd / ".moxel" / "prompts", table);
        scan_prompt_dir(config_dir / "prompts", table);
    }
    for (const fs::path& path : extra_paths) {
        if (is_regular_file_quiet(path)) {
            // A file given directly loses one extension of any kind: "notes.txt" becomes "notes",
            // but "x.md.md" becomes "x.md", unlike in a folder scan.
            std::string stem = path.stem().native();
            if (!stem.empty() && is_valid_utf8(stem)) table.try_emplace(std::move(stem), path);
        } else {
            scan_prompt_dir(path, table);
        }
    }
    return table;
}

std::optional<std::string> expand_prompt_template(std::string_view message, const fs::path& cwd,
                                                  const fs::path& config_dir,
                                                  const std::vector<fs::path>& extra_paths,
                                                  bool no_default_dirs) {
    const auto invocation = parse_template_invocation(message);
    if (!invocation) return std::nullopt;

    const PromptTemplateTable table =
        discover_prompt_templates(cwd, config_dir, extra_paths, no_default_dirs);
    const auto found = table.find(std::string(invocation->name));
    if (found == table.end()) return std::nullopt;

    const auto text = read_file(found->second);
    // The encoding is checked here and not in discovery, so a badly encoded file still takes its
    // name and hides a later file that has the same one.
    if (!text || !is_valid_utf8(*text)) return std::nullopt;

    return substitute_template_arguments(strip_template_frontmatter(*text),
                                         split_template_arguments(invocation->arguments));
}

}  // namespace moxel
