#include "cli/src/permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "platform/src/unicode_case.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

constexpr std::array<std::string_view, 5> kRecursiveFlags = {"-rf", "-fr", "-Rf", "-fR",
                                                             "--recursive"};
constexpr std::array<std::string_view, 9> kCriticalTargets = {"/",     "/*",      "~",  "~/", "~/*",
                                                              "$HOME", "$HOME/*", "/.", "/*/"};
constexpr std::array<std::string_view, 7> kDiskPatterns = {
    "mkfs", "wipefs", "of=/dev/sd", "of=/dev/nvme", "of=/dev/disk", ">/dev/sda", "> /dev/sda"};

// A word matches a table entry regardless of letter case: the words come from the lower-cased
// command, so compare with the entry lower-cased too.
bool equals_entry(std::string_view word, std::string_view entry) {
    return word.size() == entry.size() &&
           std::equal(word.begin(), word.end(), entry.begin(), [](char w, char e) {
               return w == (e >= 'A' && e <= 'Z' ? static_cast<char>(e - 'A' + 'a') : e);
           });
}

template <std::size_t N>
bool equals_any(std::string_view word, const std::array<std::string_view, N>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](std::string_view entry) { return equals_entry(word, entry); });
}

// Splits valid UTF-8 at runs of Unicode white space; `compact` receives everything else.
std::vector<std::string_view> split_words(std::string_view text, std::string& compact) {
    std::vector<std::string_view> words;
    std::size_t word_start = std::string_view::npos;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto character = decode_utf8_at(text, position);
        const std::size_t length = character ? character->length : 1;
        if (character && is_unicode_space(character->code_point)) {
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, position - word_start));
                word_start = std::string_view::npos;
            }
        } else {
            compact.append(text.substr(position, length));
            if (word_start == std::string_view::npos) word_start = position;
        }
        position += length;
    }
    if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
    return words;
}

bool is_recursive_flag(std::string_view word) {
    if (equals_any(word, kRecursiveFlags)) return true;
    return word.starts_with("-") && !word.starts_with("--") &&
           word.find('r') != std::string_view::npos && word.find('f') != std::string_view::npos;
}

bool deletes_critical_path(const std::vector<std::string_view>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "rm") continue;
        bool recursive = false;
        bool no_preserve = false;
        bool critical = false;
        for (std::size_t j = i + 1; j < words.size(); ++j) {
            recursive = recursive || is_recursive_flag(words[j]);
            no_preserve = no_preserve || words[j] == "--no-preserve-root";
            critical = critical || equals_any(words[j], kCriticalTargets);
        }
        if (no_preserve || (recursive && critical)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> check_bash_command(std::string_view tool_name, const Json& args,
                                              const std::vector<std::string>& deny_patterns) {
    if (tool_name != "bash") return std::nullopt;
    const Json* command_value = args.is_object() ? json_member(args, "command") : nullptr;
    if (!command_value || !command_value->is_string()) return std::nullopt;
    const std::string& command = command_value->get_ref<const std::string&>();

    const std::string lower = to_lower_full(command);
    std::string compact;
    const std::vector<std::string_view> words = split_words(lower, compact);

    if (compact.find(":(){:|:&};:") != std::string::npos) return "fork bomb";
    if (deletes_critical_path(words)) return "recursive force-delete of a critical path";
    for (std::string_view pattern : kDiskPatterns) {
        if (lower.find(pattern) != std::string::npos)
            return fmt::format("destructive disk operation ({})", pattern);
    }
    if (lower.find("dd ") != std::string::npos && lower.find("of=/dev/") != std::string::npos)
        return "dd writing to a device";
    for (const std::string& pattern : deny_patterns) {
        if (!pattern.empty() && command.find(pattern) != std::string::npos)
            return fmt::format("matches deny pattern '{}'", pattern);
    }
    return std::nullopt;
}

BeforeToolCallHook bash_permission_gate(std::vector<std::string> deny_patterns) {
    auto patterns = std::make_shared<const std::vector<std::string>>(std::move(deny_patterns));
    return [patterns](const std::string& tool_name, const Json& args) {
        return check_bash_command(tool_name, args, *patterns);
    };
}

}  // namespace moxel
