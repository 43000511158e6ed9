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
// The home folder and the root, and everything in them, each in one plain spelling: a target
// word is brought to this form before it is compared (see critical_target_form).
constexpr std::array<std::string_view, 6> kCriticalTargets = {"/",   "/*",    "~",
                                                              "~/*", "$HOME", "$HOME/*"};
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

// The words again, also cut at the shell's operators, so that "rm -rf ~;ls" still has the word ~.
std::vector<std::string_view> split_at_operators(const std::vector<std::string_view>& words) {
    constexpr std::string_view kOperators = ";&|()<>`";
    std::vector<std::string_view> pieces;
    for (std::string_view word : words) {
        while (!word.empty()) {
            const std::size_t end = std::min(word.find_first_of(kOperators), word.size());
            if (end > 0) pieces.push_back(word.substr(0, end));
            word.remove_prefix(std::min(end + 1, word.size()));
        }
    }
    return pieces;
}

// A short option word of rm asks for a recursive delete when it holds r (or R; the words are
// lower-cased): rm's own letters in any grouping (-r -f, -fr, -rfv), and, as before, any word of
// one dash that holds both r and f.
bool is_recursive_flag(std::string_view word) {
    if (equals_any(word, kRecursiveFlags)) return true;
    if (!word.starts_with("-") || word.starts_with("--")) return false;
    const bool has_r = word.find('r') != std::string_view::npos;
    const bool only_rm_letters = word.find_first_not_of("rfidv", 1) == std::string_view::npos;
    return has_r && (only_rm_letters || word.find('f') != std::string_view::npos);
}

// A target word as the shell resolves its name, reduced to the plain spelling of the table:
// quotes dropped, ${home} as $home, repeated slashes as one, a trailing "/" or "/." removed.
std::string critical_target_form(std::string_view word) {
    std::string form;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '"' || word[i] == '\'') continue;
        if (word.substr(i).starts_with("${home}")) {
            form += "$home";
            i += std::string_view("${home}").size() - 1;
            continue;
        }
        if (word[i] == '/' && form.ends_with('/')) continue;
        form += word[i];
    }
    while (true) {
        if (form.size() > 1 && form.ends_with('/'))
            form.pop_back();
        else if (form.ends_with("/."))
            form.pop_back();
        else
            return form;
    }
}

bool deletes_critical_path(const std::vector<std::string_view>& lower_words) {
    const std::vector<std::string_view> words = split_at_operators(lower_words);
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != "rm") continue;
        bool recursive = false;
        bool no_preserve = false;
        bool critical = false;
        for (std::size_t j = i + 1; j < words.size(); ++j) {
            recursive = recursive || is_recursive_flag(words[j]);
            no_preserve = no_preserve || words[j] == "--no-preserve-root";
            critical = critical || equals_any(critical_target_form(words[j]), kCriticalTargets);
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
