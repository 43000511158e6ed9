#pragma once
// The searchable list of saved sessions that /resume (and --resume at start) opens: this folder's
// sessions or every folder's, threaded under the sessions they were forked from, searchable by
// their whole conversation, with rename, delete and resume.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/src/modes/interactive/overlays/gutter_links.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker_reader.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_search.h"
#include "platform/src/wake_fd.h"
#include "session/src/session_listing.h"

namespace moxel {

struct InteractiveApp;
struct KeyTargets;

enum class SessionSort : std::uint8_t { Threaded, Recent, Fuzzy };

struct PickerStatus {
    enum class Kind : std::uint8_t { Info, Error };
    Kind kind = Kind::Info;
    std::string text;
};

struct PickerRename {
    std::filesystem::path path;
    std::string text;
};

struct QueryMatches {
    std::string query;                                    // trimmed
    std::vector<std::pair<std::size_t, double>> matches;  // index into the list, score
};

// What searching and threading one list has worked out, kept until the list is read again: the
// texts of each session (read on their first search), the path keys for threading, and the
// matches of the latest queries (rows are asked for on every key and every frame, and typing
// back over a query returns to earlier ones).
struct SessionListCache {
    std::vector<std::optional<SessionSearchText>> texts;
    std::vector<std::string> path_keys;
    std::vector<std::optional<std::string>> parent_keys;
    std::vector<QueryMatches> recent;  // oldest first
    // While the texts are read for a search (they are read for the whole list at once).
    std::optional<SessionReadTicket> texts_read;
};

struct SessionPicker {
    std::vector<SessionSummary> sessions;  // this folder's, newest first
    std::string query;
    std::optional<std::vector<SessionSummary>> all_sessions;  // loaded on the first tab
    std::optional<std::filesystem::path> pending_delete;
    std::optional<PickerRename> rename;
    std::optional<std::filesystem::path> current_path;  // the session the app has open
    std::optional<PickerStatus> status;
    std::size_t selected = 0;
    // Enter came while the rows were still being read: the first row chosen once they are there.
    bool resume_when_read = false;
    bool show_all = false;
    bool named_only = false;
    bool show_path = false;
    SessionSort sort = SessionSort::Threaded;

    // Where the lists come from: the working folder's sessions under the base folder (its session
    // folder may hold another folder's as well), and the root of every folder's.
    std::filesystem::path base_dir;
    std::filesystem::path cwd;
    std::filesystem::path sessions_root;

    // The lists being read (a first read, or a reload after a rename or delete): the picker
    // shows that it is loading while a list it shows has not been read yet.
    std::optional<SessionReadTicket> sessions_read;
    std::optional<SessionReadTicket> all_read;

    mutable SessionListCache sessions_cache;
    mutable SessionListCache all_cache;
};

struct SessionRow {
    const SessionSummary* summary = nullptr;
    std::size_t depth = 0;
    std::size_t gutters = no_gutter;  // the innermost, into the rows' gutter links
    bool is_last = true;
};

// The visible rows, and the gutters of their threads: one column per level above a row, each
// with a continuation line when a thread above goes on below it.
struct SessionRows {
    std::vector<SessionRow> rows;
    GutterLinks gutter_links;
};

SessionRows session_picker_rows(const SessionPicker& picker);
std::optional<std::filesystem::path> session_picker_selected_path(const SessionPicker& picker);

// Whether the list shown, or the texts its search needs, are still being read.
bool session_picker_loading(const SessionPicker& picker);

// Re-reads the list of the current scope (on `reader`); the selection is clamped when it is
// there.
void reload_session_lists(SessionPicker& picker, SessionPickerReader& reader,
                          std::shared_ptr<const WakeFd> wake);

// Switches between this folder's sessions and every folder's; the list of every folder is read
// (on `reader`) the first time.
void toggle_session_scope(SessionPicker& picker, SessionPickerReader& reader,
                          std::shared_ptr<const WakeFd> wake);

// The picker for the sessions of `cwd` under `base_dir`; none when there is no session of `cwd`.
// The files are read on `reader` (`wake` tells the loop when they are).
std::optional<SessionPicker> make_session_picker(const std::filesystem::path& base_dir,
                                                 const std::filesystem::path& cwd,
                                                 std::optional<std::filesystem::path> current_path,
                                                 SessionPickerReader& reader,
                                                 std::shared_ptr<const WakeFd> wake);

// Takes the answers of the reads that have ended (joining their threads): those the open picker
// (when there is one) waits for go into it, the rest are dropped. Then starts the read of the
// search texts when its query needs them. True when the picker changed.
bool update_session_picker(SessionPicker* picker, SessionPickerReader& reader,
                           const std::shared_ptr<const WakeFd>& wake);

// "now", "5m", "3h", "2d", "1w", "4mo", "1y" for an age in seconds.
std::string session_age_text(std::int64_t seconds);

// Moves a session file to the trash (the `trash` program), else removes it. The status text
// for the picker: "Session moved to trash", "Session deleted" or "Failed to delete: {}".
PickerStatus delete_session_file(const std::filesystem::path& path);

}  // namespace moxel
