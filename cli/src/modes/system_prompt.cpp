/*
 * Finds the project's context files and puts the system prompt together from inputs gathered by
 * the caller. build_system_prompt only appends, so the order of its steps is the order in which
 * the model reads the sections. Paths are decoded lossily and context files that are not valid
 * UTF-8 are left out, so neither brings broken bytes into the prompt.
 */
#include "cli/src/modes/system_prompt.h"

#include <fmt/format.h>

#include "platform/src/fs.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

std::string path_text(const std::filesystem::path& path) {
    return decode_utf8_lossy(path.native());
}

// Finds the end through the trimmed view, which has to point into `text` itself: for "  a \n" the
// trimmed "a" starts at offset 2 with length 1, so the first 3 bytes are kept. Blank text returns
// early, before the pointers are compared.
std::string_view trim_end(std::string_view text) {
    std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return {};
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

}  // namespace

std::string utc_date_text(std::chrono::system_clock::time_point now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A clock before 1970 gives 1970-01-01.
    if (seconds < 0) seconds = 0;
    // The whole division drops the time of day: 90000 seconds make day 1, which is 1970-01-02.
    std::chrono::sys_days day{std::chrono::days(seconds / 86400)};
    std::chrono::year_month_day date{day};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::vector<std::pair<std::filesystem::path, std::string>> discover_context_files(
    const std::filesystem::path& cwd) {
    std::vector<std::filesystem::path> folders;
    for (std::filesystem::path folder = cwd;; folder = folder.parent_path()) {
        folders.push_back(folder);
        // The root is its own parent, and a relative path ends in an empty one; without both tests
        // the walk would not stop properly. "/a/b" gives "/a/b", "/a" and "/", while "." gives
        // only itself.
        if (folder == folder.parent_path() || folder.parent_path().empty()) break;
    }
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    // Goes from the outermost folder inwards, so the working folder's own file comes last in the
    // prompt.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        for (const char* name : {"AGENTS.md", "AGENTS.MD", "CLAUDE.md", "CLAUDE.MD"}) {
            std::filesystem::path candidate = *it / name;
            std::error_code error;
            if (!std::filesystem::is_regular_file(candidate, error)) continue;
            auto text = read_file(candidate);
            // A file that cannot be read or is not UTF-8 is passed over without a message, and no
            // other name is tried in its folder.
            if (text && is_valid_utf8(*text)) files.emplace_back(candidate, std::move(*text));
            break;  // the first regular file decides for this folder, read or not
        }
    }
    return files;
}

std::string build_system_prompt(const SystemPromptInputs& in) {
    // A replacement stands in for the base text only; the tools, guidelines and all later sections
    // still follow it.
    std::string prompt =
        in.base_replacement ? *in.base_replacement : std::string(kBaseSystemPrompt);
    prompt += "\n\nAvailable tools:\n";
    for (const auto& [name, summary] : in.tool_lines) prompt += "- " + name + ": " + summary + "\n";
    if (in.tool_lines.empty()) prompt += "(none)\n";
    prompt +=
        "\nIn addition to the tools above, you may have access to other custom tools depending on "
        "the project.\n\n";
    prompt += "Guidelines:\n";
    if (in.bash_line) prompt += "- Use bash for file operations like ls, rg, find\n";
    for (const auto& guideline : in.guidelines) {
        // Blank guidelines are dropped, so the list shows no bare dash.
        std::string_view trimmed = trim_unicode_space(guideline);
        if (!trimmed.empty()) prompt += "- " + std::string(trimmed) + "\n";
    }
    prompt += "- Be concise in your responses\n- Show file paths clearly when working with files\n";
    if (in.docs_dir) {
        std::string docs = path_text(*in.docs_dir);
        prompt +=
            "\nMoxel documentation (read only when the user asks about Moxel itself \xE2\x80\x94 "
            "its usage, keybindings, "
            "TUI, themes, skills, prompt templates, models, settings, sessions, packages, "
            "extensions, or RPC mode):\n"
            "- Documentation lives under: " +
            docs + "\n- Start at " + docs +
            "/index.md, then read the relevant topic with the read tool: usage.md, keybindings.md, "
            "tui.md, themes.md, "
            "skills.md, prompt-templates.md, models.md, settings.md, sessions.md, packages.md, "
            "extensions.md, rpc.md\n"
            "- Resolve these .md names under the documentation directory above, not the current "
            "working directory\n";
    }
    for (const auto& appended : in.appended_prompts)
        if (!appended.empty()) prompt += "\n" + appended + "\n";
    if (!in.context_files.empty()) {
        prompt += "\n<project_context>\n";
        for (const auto& [path, text] : in.context_files) {
            prompt += "<project_instructions path=\"" + path_text(path) + "\">\n";
            // Only the end is trimmed: an indented first line keeps its indent, and exactly one
            // line break comes before the closing tag.
            prompt += trim_end(text);
            prompt += "\n</project_instructions>\n";
        }
        prompt += "</project_context>\n";
    }
    if (in.skills_block) prompt += "\n" + *in.skills_block + "\n";
    // The date is in UTC, so near midnight it can differ from the user's local date by a day.
    prompt += "\nCurrent date: " + utc_date_text(in.now) + "\n";
    prompt += "Current working directory: " + path_text(in.cwd) + "\n";
    return prompt;
}

}  // namespace moxel
