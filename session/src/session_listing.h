#pragma once
// Listings of session files, newest first, and the summary rows that pickers and
// --list-sessions show. Listings never fail: unreadable folders give empty lists, and files that
// cannot be opened, read or parsed are left out.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

struct SessionSummary {
    std::filesystem::path path;
    std::string id;
    std::string cwd;
    std::optional<std::string> parent_session;
    std::optional<std::string> name;  // of the last session_info entry, when not empty
    std::string first_message;        // the first user text, else "(no messages)"
    FileTime modified;                // the Unix epoch when unknown
    std::uint64_t message_count = 0;
    std::optional<std::string> search_text;  // filled by the session picker
};

// The *.jsonl files of one folder, newest modification time first (stable for equal times).
std::vector<std::filesystem::path> list_session_files(const std::filesystem::path& folder);

// One file's row, read line by line through the peek views; none when the file cannot be read,
// has no valid header or holds a line that does not parse. A last line without a line feed that
// does not parse (cut short by a crash) is ignored instead.
std::optional<SessionSummary> summarize_session_file(const std::filesystem::path& path);

// The rows of list_session_files of the folder, newest first. Once `stop` is requested no more
// files are read (the rows are then those read so far).
std::vector<SessionSummary> summarize_sessions_in_dir(const std::filesystem::path& folder,
                                                      const std::stop_token& stop = {});

// The rows of every folder directly under the sessions root, together, newest first.
std::vector<SessionSummary> summarize_all_sessions(const std::filesystem::path& sessions_root,
                                                   const std::stop_token& stop = {});

// Working folders whose names differ only in "-", "/", "\" or ":" share one session folder; the
// header's cwd tells their sessions apart. These take the sessions of `cwd` alone.

// The files of session_dir_for_cwd(base_dir, cwd) but those whose header names another working
// folder (compared as same_path does), newest first. A file without a readable header is kept:
// whoever opens it says what is wrong with it.
std::vector<std::filesystem::path> list_cwd_session_files(const std::filesystem::path& base_dir,
                                                          const std::filesystem::path& cwd);

// The rows of the sessions of `cwd` in its session folder, newest first.
std::vector<SessionSummary> summarize_cwd_sessions(const std::filesystem::path& base_dir,
                                                   const std::filesystem::path& cwd,
                                                   const std::stop_token& stop = {});

// The files among `files` whose name without ".jsonl" (valid UTF-8) contains `text`: what a
// search text finds. The name holds the creation time and the session id.
std::vector<std::filesystem::path> session_files_matching(
    const std::vector<std::filesystem::path>& files, std::string_view text);

// The shortest prefix of the session id, 8 characters at least, that as a search text finds the
// session's `file` alone among `files` (ids made within a minute share their first 8
// characters); the whole id when none does.
std::string distinct_short_id(std::string_view id, const std::filesystem::path& file,
                              const std::vector<std::filesystem::path>& files);

}  // namespace moxel
