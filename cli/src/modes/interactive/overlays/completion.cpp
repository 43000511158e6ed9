#include "cli/src/modes/interactive/overlays/completion.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "cli/src/modes/interactive/commands/slash_command_table.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

constexpr std::size_t max_file_items = 20;

// The part after the last white-space character; all of it when there is none.
std::string_view last_word(std::string_view prefix) {
    std::size_t word_begin = 0;
    for (std::size_t at = 0; at < prefix.size();) {
        const std::size_t space = unicode_space_length_at(prefix.substr(at));
        if (space > 0) {
            at += space;
            word_begin = at;
            continue;
        }
        std::size_t length = 1;
        (void)decode_code_point(prefix, at, length);
        at += length;
    }
    return prefix.substr(word_begin);
}

std::string_view without_leading_space(std::string_view text) {
    while (const std::size_t space = unicode_space_length_at(text)) text.remove_prefix(space);
    return text;
}

std::vector<CompletionItem> command_items(std::string_view word) {
    std::vector<CompletionItem> items;
    for (const SlashCommandRow& row : slash_command_rows()) {
        if (row.description.empty() || !row.name().starts_with(word)) continue;
        items.push_back(
            {std::string(row.name()), std::string(row.name()), std::string(row.description)});
    }
    return items;
}

struct CloseDir {
    void operator()(DIR* folder) const { ::closedir(folder); }
};

// A name as text: valid UTF-8 as it is (the usual case, without a copy through the decoder).
std::string name_text(const char* name) {
    const std::string_view bytes(name);
    return is_valid_utf8(bytes) ? std::string(bytes) : decode_utf8_lossy(bytes);
}

// Whether the entry is a folder itself (a link to one is not). The type comes with the entry on
// most file systems; only where it does not is the entry looked at.
bool is_folder(DIR* folder, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat info {};
    if (::fstatat(::dirfd(folder), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISDIR(info.st_mode);
}

// The folder is read once with readdir: a stat per entry would cost more than everything else.
std::vector<CompletionItem> file_items(std::string_view word, const std::filesystem::path& cwd) {
    const std::unique_ptr<DIR, CloseDir> folder(::opendir(cwd.c_str()));
    if (!folder) return {};
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view raw(entry->d_name);
        if (raw == "." || raw == "..") continue;
        std::string name = name_text(entry->d_name);
        if (!name.starts_with(word)) continue;
        if (is_folder(folder.get(), *entry)) name += '/';
        names.push_back(std::move(name));
    }
    const auto kept =
        names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), max_file_items));
    std::partial_sort(names.begin(), kept, names.end());
    std::vector<CompletionItem> items;
    for (auto name = names.begin(); name != kept; ++name)
        items.push_back({*name, *name, std::string()});
    return items;
}

}  // namespace

bool wants_command_completion(std::string_view prefix) {
    if (!prefix.starts_with('/')) return false;
    return last_word(prefix).size() == prefix.size();
}

std::optional<Completion> compute_completions(std::string_view prefix,
                                              const std::filesystem::path& cwd) {
    const bool command_mode = wants_command_completion(prefix);
    const std::string_view word = last_word(prefix);
    if (!command_mode && word.empty()) return std::nullopt;
    std::vector<CompletionItem> items = without_leading_space(prefix).starts_with('/')
                                            ? command_items(word)
                                            : file_items(word, cwd);
    if (items.empty()) return std::nullopt;
    if (!command_mode && items.size() == 1 && items.front().text == word) return std::nullopt;
    return Completion{std::move(items), 0, std::string(word), command_mode};
}

std::string completion_prefix(const std::vector<std::u32string>& lines, std::size_t line,
                              std::size_t column) {
    if (line >= lines.size()) return {};
    const std::u32string_view text =
        std::u32string_view(lines[line]).substr(0, std::min(column, lines[line].size()));
    // The word before the cursor, found from the cursor backwards: a key's cost must not grow
    // with the line. No command or file name is this long, so a longer word completes to
    // nothing, as a blank prefix does.
    constexpr std::size_t longest_useful_word = 1024;
    std::size_t word_begin = text.size();
    while (word_begin > 0 && !is_unicode_space(text[word_begin - 1])) {
        if (text.size() - word_begin == longest_useful_word) return " ";
        --word_begin;
    }
    const std::u32string_view word = text.substr(word_begin);
    if (word_begin == 0) return encode_code_points(word);
    // What else decides the completion: white space before the word, and whether the line
    // (leading white space aside) starts with "/". A short prefix of the same shape says both.
    std::size_t first = 0;
    while (first < word_begin && is_unicode_space(text[first])) ++first;
    const bool command_line = first < text.size() && text[first] == U'/';
    return (command_line ? "/ " : "x ") + encode_code_points(word);
}

}  // namespace moxel
