#pragma once
// The system prompt every mode hands to its agent.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moxel {

inline constexpr std::string_view kBaseSystemPrompt =
    "You are an expert coding assistant operating inside moxel, a coding agent harness. You help "
    "users by reading "
    "files, executing commands, editing code, and writing new files.";

struct SystemPromptInputs {
    std::optional<std::string> base_replacement;
    std::vector<std::pair<std::string, std::string>> tool_lines;  // (name, summary)
    bool bash_line = false;
    std::vector<std::string> guidelines;
    std::optional<std::filesystem::path> docs_dir;
    std::vector<std::string> appended_prompts;
    std::vector<std::pair<std::filesystem::path, std::string>> context_files;
    std::optional<std::string> skills_block;
    std::filesystem::path cwd;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
};

std::string build_system_prompt(const SystemPromptInputs& inputs);

// AGENTS.md / CLAUDE.md from the root folder down to `cwd`, at most one per folder.
std::vector<std::pair<std::filesystem::path, std::string>> discover_context_files(
    const std::filesystem::path& cwd);

// "YYYY-MM-DD" in UTC; a clock before the epoch counts as the epoch.
std::string utc_date_text(std::chrono::system_clock::time_point now);

}  // namespace moxel
