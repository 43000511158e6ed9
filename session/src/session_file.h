#pragma once
// An open session: the header fields, every entry in file order, the leaf pointer and whether the
// file exists yet. A new session is written only once it holds an assistant message (then the
// whole file at once); from then on every append adds one line.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/message.h"
#include "platform/src/result.h"
#include "session/src/entry_id_index.h"
#include "session/src/session_context.h"
#include "session/src/session_entry.h"

namespace moxel {

// A new version-7 UUID in lowercase hyphenated form.
std::string new_session_id();

// Sessions (and entries) are named by their first 8 characters in what the user reads.
std::string short_session_id(std::string_view session_id);

// The first entry with the id, by a scan in file order.
const SessionEntry* find_entry(const std::vector<SessionEntry>& entries, std::string_view id);

// A session name entry: the name trimmed of white space at both ends (empty: no name).
SessionInfoEntry session_info_entry(EntryBase base, std::string_view name);

// The error of every append after a failed write that could not be cut back off the file.
inline constexpr std::string_view writes_stopped_error =
    "an earlier write to the session file failed";

class SessionFile {
  public:
    // A new session for the working folder, not on disk yet; its file goes into
    // session_dir_for_cwd(base_dir, cwd). Touches no file.
    static SessionFile create(const std::filesystem::path& base_dir,
                              const std::filesystem::path& cwd);

    // Reads a whole session file. A last line without a line feed that does not parse (a write cut
    // short) is dropped with a warning (see warnings()); the first append cuts it from the file.
    static Result<SessionFile> open(const std::filesystem::path& path);

    const std::string& id() const { return header_.id; }
    const std::string& timestamp() const { return header_.timestamp; }
    const std::string& cwd() const { return header_.cwd; }
    const std::optional<std::string>& parent_session() const { return header_.parent_session; }
    std::uint32_t version() const { return header_.version; }
    const SessionHeader& header() const { return header_; }
    const std::vector<SessionEntry>& entries() const { return entries_; }
    const std::filesystem::path& path() const { return path_; }
    const std::optional<std::string>& leaf() const { return leaf_; }
    bool persisted() const { return persisted_; }
    // A failed write left part of a line in the file that could not be cut off: every later
    // append fails with writes_stopped_error (its parent might be that line).
    bool writes_stopped() const { return stopped_; }
    // Lines for stderr that open produced ("moxel: ignoring incomplete last line of ...").
    const std::vector<std::string>& warnings() const { return warnings_; }

    // A fresh unique id, the current leaf as parent and the current time.
    EntryBase next_entry_base() const;

    // Takes the entry, moves the leaf and writes (or, before the first assistant message, keeps
    // the entry in memory only). A failed write leaves the session, its leaf and the file as they
    // were (a line written in part is cut back off).
    Result<std::string> append_entry(SessionEntry entry);
    Result<std::string> append_message(Message message);
    Result<std::string> append_model_change(std::string_view provider, std::string_view model_id);
    Result<std::string> append_thinking_level_change(std::string_view level);
    // The name trimmed of white space at both ends; written also when empty (no name).
    Result<std::string> append_session_info(std::string_view name);

    // Appends a leaf entry pointing at the entry; "entry {} not found" when there is none.
    Result<std::string> navigate_to(std::string_view entry_id);

    // The first entry with the id.
    const SessionEntry* find_entry(std::string_view id) const;

    // The entries from the root down to the entry (to the leaf without an id), root first; empty
    // when there is no such entry. The pointers are valid until the next append.
    std::vector<const SessionEntry*> path_to(
        std::optional<std::string_view> entry_id = std::nullopt) const;

    // A new session holding a copy of the path to the entry (to the leaf without an id), label
    // entries left out, in the source's folder. Written at once when the copy holds an assistant
    // message.
    Result<SessionFile> fork(std::optional<std::string_view> entry_id = std::nullopt) const;

    // The first write: the header and every entry, as a new file that appears whole or not at all.
    Status flush();

    SessionContext build_context() const;
    // The messages build_context would hold, each with the id of the entry it comes from (none
    // for the compaction summary), without copying them: synthesized ones live for the call.
    using ContextVisitor =
        std::function<void(const Message& message, std::optional<std::string_view> entry_id)>;
    void visit_context_messages(const ContextVisitor& visit) const;
    // How many messages build_context would hold.
    std::size_t context_message_count() const;
    // The summary of the newest compaction on the path to the leaf.
    std::optional<std::string> last_compaction_summary() const;

  private:
    SessionFile() = default;
    void visit_path_messages(const std::vector<const SessionEntry*>& path,
                             const ContextVisitor& visit) const;
    void push(SessionEntry entry);
    // Takes back the entry that push added last.
    void pop_last(std::optional<std::string> leaf_before, bool held_assistant);
    Status append_line(const std::string& line);
    Status repair_torn_tail(int fd);

    SessionHeader header_;
    std::vector<SessionEntry> entries_;
    // id -> position of the first entry with it, so that walks and id checks are not scans.
    EntryIdIndex index_;
    bool holds_assistant_ = false;
    std::filesystem::path path_;
    std::optional<std::string> leaf_;
    bool persisted_ = false;
    bool stopped_ = false;
    std::vector<std::string> warnings_;

    // A last line cut short, found by open: cut from the file before the next line is appended,
    // provided the file still ends with exactly these bytes at this offset.
    struct TornTail {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    std::optional<TornTail> torn_tail_;
};

}  // namespace moxel
