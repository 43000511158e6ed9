#include "session/src/session_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "platform/src/parallel_for.h"
#include "platform/src/utf8.h"
#include "session/src/session_entry_read.h"
#include "session/src/session_line_reader.h"
#include "session/src/session_paths.h"
#include "session/src/session_peek.h"

namespace moxel {

namespace fs = std::filesystem;

namespace {

// A reader thread is started for every this many files, up to kMostReaders: a short listing is
// read faster than threads start.
constexpr std::size_t kFilesPerReader = 16;
constexpr std::size_t kMostReaders = 8;

// The names in a folder, in the order the folder lists them; empty when it cannot be read.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// The text after the last "." of the name; none when there is no ".", or when the only one is
// the first character.
bool has_jsonl_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "jsonl";
}

FileTime file_time(const struct timespec& time) { return {time.tv_sec, time.tv_nsec}; }

void sort_newest_first(std::vector<SessionSummary>& summaries) {
    std::stable_sort(
        summaries.begin(), summaries.end(),
        [](const SessionSummary& a, const SessionSummary& b) { return a.modified > b.modified; });
}

// Whether a header's cwd names one working folder. Each distinct text is resolved once: the files
// of a folder nearly all hold the same one.
class WorkingFolderTest {
  public:
    explicit WorkingFolderTest(const fs::path& cwd)
        : text_(path_text_lossy(cwd)), key_(comparable_path(cwd)) {}

    bool names_it(const std::string& header_cwd) {
        // The same text holds for a folder whose name is not valid UTF-8 as well.
        if (header_cwd == text_) return true;
        auto [found, fresh] = seen_.try_emplace(header_cwd, false);
        if (fresh) found->second = comparable_path(header_cwd) == key_;
        return found->second;
    }

  private:
    std::string text_;
    std::string key_;
    std::unordered_map<std::string, bool> seen_;
};

// A reader of the file past its header, and the header; none when there is no header that reads.
struct HeadedReader {
    SessionLineReader reader;
    SessionHeader header;
};
std::optional<HeadedReader> open_past_header(const fs::path& path) {
    auto reader = open_session_reader(path);
    if (!reader) return std::nullopt;
    auto first = next_nonblank_line(*reader);
    if (!first || !*first) return std::nullopt;
    auto header = parse_session_header((*first)->text);
    if (!header) return std::nullopt;
    return HeadedReader{std::move(*reader), std::move(*header)};
}

// The cwd in the file's header; none when there is no header that reads.
std::optional<std::string> header_cwd(const fs::path& path) {
    auto headed = open_past_header(path);
    if (!headed) return std::nullopt;
    return std::move(headed->header.cwd);
}

// The name without ".jsonl" when it is valid UTF-8: the text a search is matched against.
std::optional<std::string> searchable_name(const fs::path& file) {
    std::string stem = file.stem().native();
    if (!is_valid_utf8(stem)) return std::nullopt;
    return stem;
}

}  // namespace

std::vector<fs::path> list_session_files(const fs::path& folder) {
    struct Found {
        fs::path path;
        FileTime modified;
    };
    std::vector<Found> found;
    for (const auto& name : folder_names(folder)) {
        if (!has_jsonl_extension(name)) continue;
        fs::path path = folder / name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) continue;
        found.push_back({std::move(path), file_time(info.st_mtim)});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.modified > b.modified; });
    std::vector<fs::path> paths;
    paths.reserve(found.size());
    for (auto& file : found) paths.push_back(std::move(file.path));
    return paths;
}

std::optional<SessionSummary> summarize_session_file(const fs::path& path) {
    auto headed = open_past_header(path);
    if (!headed) return std::nullopt;
    SessionLineReader* reader = &headed->reader;
    SessionHeader* header = &headed->header;

    SessionSummary summary;
    summary.path = path;
    summary.modified = file_time(reader->modified());
    std::optional<std::string> first_message;
    for (;;) {
        auto line = next_nonblank_line(*reader);
        if (!line) return std::nullopt;
        if (!*line) break;
        // Once the first message is known the texts are only checked, not kept.
        auto entry =
            parse_peek_entry((*line)->text, first_message ? PeekTexts::Skip : PeekTexts::Keep);
        if (!entry) {
            if (!(*line)->terminated) break;  // a torn last line
            return std::nullopt;
        }
        if (entry->type == "message" && entry->message) {
            ++summary.message_count;
            if (!first_message && entry->message->role == "user") {
                std::string text = peek_message_text(*entry->message);
                if (!text.empty()) first_message = std::move(text);
            }
        } else if (entry->type == "session_info") {
            if (entry->name && !entry->name->empty()) {
                summary.name = std::move(entry->name);
            } else {
                summary.name.reset();
            }
        }
    }
    summary.id = std::move(header->id);
    summary.cwd = std::move(header->cwd);
    summary.parent_session = std::move(header->parent_session);
    summary.first_message = first_message ? std::move(*first_message) : "(no messages)";
    return summary;
}

std::vector<SessionSummary> summarize_sessions_in_dir(const fs::path& folder,
                                                      const std::stop_token& stop) {
    const std::vector<fs::path> paths = list_session_files(folder);
    // Each file is read whole: a folder of many long sessions is read on several threads, each
    // taking the next file, every summary landing in its file's place.
    std::vector<std::optional<SessionSummary>> found(paths.size());
    for_each_index_in_parallel(paths.size(),
                               threads_for(paths.size(), kFilesPerReader, kMostReaders),
                               [&](std::size_t at) {
                                   if (!stop.stop_requested())
                                       found[at] = summarize_session_file(paths[at]);
                               });
    std::vector<SessionSummary> summaries;
    summaries.reserve(paths.size());
    for (auto& summary : found)
        if (summary) summaries.push_back(std::move(*summary));
    sort_newest_first(summaries);
    return summaries;
}

std::vector<SessionSummary> summarize_all_sessions(const fs::path& sessions_root,
                                                   const std::stop_token& stop) {
    std::vector<SessionSummary> summaries;
    for (const auto& name : folder_names(sessions_root)) {
        if (stop.stop_requested()) break;
        const fs::path folder = sessions_root / name;
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        auto rows = summarize_sessions_in_dir(folder, stop);
        std::move(rows.begin(), rows.end(), std::back_inserter(summaries));
    }
    sort_newest_first(summaries);
    return summaries;
}

std::vector<fs::path> list_cwd_session_files(const fs::path& base_dir, const fs::path& cwd) {
    std::vector<fs::path> files = list_session_files(session_dir_for_cwd(base_dir, cwd));
    WorkingFolderTest test(cwd);
    std::erase_if(files, [&](const fs::path& file) {
        const auto named = header_cwd(file);
        return named && !test.names_it(*named);
    });
    return files;
}

std::vector<SessionSummary> summarize_cwd_sessions(const fs::path& base_dir, const fs::path& cwd,
                                                   const std::stop_token& stop) {
    std::vector<SessionSummary> summaries =
        summarize_sessions_in_dir(session_dir_for_cwd(base_dir, cwd), stop);
    WorkingFolderTest test(cwd);
    std::erase_if(summaries,
                  [&](const SessionSummary& summary) { return !test.names_it(summary.cwd); });
    return summaries;
}

std::vector<fs::path> session_files_matching(const std::vector<fs::path>& files,
                                             std::string_view text) {
    std::vector<fs::path> found;
    for (const auto& file : files)
        if (auto name = searchable_name(file); name && name->find(text) != std::string::npos)
            found.push_back(file);
    return found;
}

std::string distinct_short_id(std::string_view id, const fs::path& file,
                              const std::vector<fs::path>& files) {
    std::vector<std::string> others;
    for (const auto& other : files)
        if (other.filename() != file.filename())
            if (auto name = searchable_name(other)) others.push_back(std::move(*name));
    for (std::size_t characters = 8;; ++characters) {
        const std::string_view prefix = id.substr(0, utf8_offset_of_character(id, characters));
        const bool alone = std::none_of(others.begin(), others.end(), [&](const std::string& name) {
            return name.find(prefix) != std::string::npos;
        });
        if (alone || prefix.size() == id.size()) return std::string(prefix);
    }
}

}  // namespace moxel
