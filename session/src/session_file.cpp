#include "session/src/session_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/src/fs.h"
#include "platform/src/parallel_for.h"
#include "platform/src/prefault.h"
#include "platform/src/random_bytes.h"
#include "platform/src/temporary_file.h"
#include "platform/src/unicode_space.h"
#include "platform/src/unique_fd.h"
#include "platform/src/utf8.h"
#include "platform/src/uuid.h"
#include "platform/src/write_fd_fully.h"
#include "session/src/session_entry_read.h"
#include "session/src/session_entry_write.h"
#include "session/src/session_line_reader.h"
#include "session/src/session_paths.h"

namespace moxel {

namespace fs = std::filesystem;

namespace {

constexpr int kShortIdTries = 100;
// Sessions hold whole conversations (file contents, command output, pasted secrets): what this
// creates is the user's alone. Files and folders that exist keep their modes.
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateFolderMode = 0700;

std::string last_error() { return system_error_text(errno); }

Result<std::string> read_at(int fd, std::size_t size, off_t offset) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, bytes.data() + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The shortest line an entry can have: `{"type":"leaf","id":"","timestamp":""}`.
constexpr std::size_t kSmallestEntryBytes = 38;

// How many lines of the file hold anything but white space, and no more than its bytes can hold
// entries (0 when it cannot be read): an upper bound of its entry count, so that the entry list
// is allocated once at its size rather than grown by doubling (which would move every entry
// several times and leave up to half of the list unused). Blank lines hold no entry: a file of
// them must not cost an entry's room each.
std::size_t count_possible_entries(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return 0;
    constexpr std::size_t kChunk = 1 << 16;
    auto buffer = std::make_unique_for_overwrite<char[]>(kChunk);
    std::size_t lines = 0;
    std::uint64_t bytes = 0;
    bool line_holds_text = false;
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer.get(), kChunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes += static_cast<std::uint64_t>(got);
        const char* at = buffer.get();
        const char* const end = at + got;
        while (at < end) {
            // Most lines show text at once; the rest of such a line is skipped at memchr's pace.
            if (!line_holds_text) {
                const char c = *at;
                if (c == '\n') {
                    ++at;
                    continue;
                }
                if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') {
                    line_holds_text = true;
                    ++lines;
                } else {
                    ++at;
                    continue;
                }
            }
            const void* feed = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
            if (!feed) break;
            at = static_cast<const char*>(feed) + 1;
            line_holds_text = false;
        }
    }
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(lines, bytes / kSmallestEntryBytes + 1));
}

// Hard links are missing on some file systems; there the file is created in place instead.
bool links_unsupported(int error) {
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS ||
           error == EXDEV || error == EMLINK;
}

Status create_in_place(const fs::path& path, std::string_view content) {
    UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kPrivateFileMode));
    if (!fd) return fail(last_error());
    auto written = write_fd_fully(fd.get(), content);
    if (written && ::fsync(fd.get()) != 0) written = fail(last_error());
    if (!written) ::unlink(path.c_str());  // ours, created just now: leave no partial file
    return written;
}

// Creates `path` holding `content`, exclusively, and whole or not at all: the content goes into a
// temporary file beside it, which is then linked into place (unlike rename, link refuses to
// replace an existing file).
Status create_file_whole(const fs::path& path, std::string_view content) {
    auto temporary = TemporaryFile::create_beside(path, kPrivateFileMode);
    if (!temporary) return fail(std::move(temporary.error()));
    if (auto written = temporary->write_and_close(content, true); !written) return written;
    if (!temporary->link_to(path)) {
        const int error = errno;
        if (!links_unsupported(error)) return fail(system_error_text(error));
        return create_in_place(path, content);
    }
    return {};
}

}  // namespace

std::string new_session_id() { return new_uuid_v7(); }

std::string short_session_id(std::string_view session_id) {
    return std::string(session_id.substr(0, utf8_offset_of_character(session_id, 8)));
}

const SessionEntry* find_entry(const std::vector<SessionEntry>& entries, std::string_view id) {
    for (const auto& entry : entries)
        if (entry.id() == id) return &entry;
    return nullptr;
}

SessionFile SessionFile::create(const fs::path& base_dir, const fs::path& cwd) {
    SessionFile session;
    session.header_.version = kSessionFormatVersion;
    session.header_.id = new_session_id();
    session.header_.timestamp = now_iso_timestamp();
    session.header_.cwd = path_text_lossy(cwd);
    session.path_ = session_file_name(session_dir_for_cwd(base_dir, cwd), session.header_.timestamp,
                                      session.header_.id);
    return session;
}

namespace {

// A failure to read a session, naming the file (and the line, counted from 1): the reader's own
// position within a line is always "line 1", so only its column is kept.
std::string session_read_error(const fs::path& path, std::string_view error) {
    return fmt::format("{}: {}", path.string(), error);
}
std::string session_line_error(const fs::path& path, std::uint64_t number, std::string error) {
    constexpr std::string_view kWithinLine = " at line 1 column ";
    if (const auto at = error.rfind(kWithinLine); at != std::string::npos)
        error.replace(at, kWithinLine.size(), " at column ");
    return fmt::format("{}: line {}: {}", path.string(), number, error);
}

// The entry lines of a long session are parsed on several threads, a batch at a time: parsing is
// most of the cost of opening, and each line parses on its own. What the lines yield is still
// taken in file order, so errors and warnings are the same as from one thread.
constexpr std::size_t kParseBatchLines = 4096;
constexpr std::size_t kLinesPerParser = 512;  // fewer lines are not worth a thread
constexpr std::size_t kMostParsers = 4;

std::vector<Result<SessionEntry>> parse_entry_lines(const std::vector<SessionLine>& lines) {
    std::vector<Result<SessionEntry>> parsed(lines.size());
    for_each_index_in_parallel(
        lines.size(), threads_for(lines.size(), kLinesPerParser, kMostParsers),
        [&](std::size_t at) { parsed[at] = parse_session_entry(lines[at].text); });
    return parsed;
}

}  // namespace

Result<SessionFile> SessionFile::open(const fs::path& path) {
    // Streamed through a reused buffer rather than read whole: a large session then costs one
    // copy of its texts, not three.
    constexpr std::size_t kOpenBufferSize = 1 << 16;
    auto reader = SessionLineReader::open(path, kOpenBufferSize);
    if (!reader) return fail(session_read_error(path, reader.error()));

    SessionFile session;
    session.path_ = path;
    session.persisted_ = true;
    // The header is one of the lines counted. Only the room that a batch fills is committed
    // at a time: a file that fails early, or holds less than it might, pays for no more.
    const std::size_t expected_entries = count_possible_entries(path);
    session.entries_.reserve(expected_entries);
    session.index_.reserve(expected_entries);
    bool have_header = false;
    // A line that does not parse: fatal, unless it is the last line and ends without a line feed
    // (a write cut short), which is dropped with a warning.
    auto unparsed = [&](const SessionLine& line, std::string error) -> Status {
        if (line.terminated) return fail(session_line_error(path, line.number, std::move(error)));
        session.warnings_.push_back(
            fmt::format("moxel: ignoring incomplete last line of {}", path.string()));
        session.torn_tail_ = TornTail{line.offset, reader->bytes_read() - line.offset};
        return {};
    };
    std::vector<SessionLine> batch;
    for (bool at_end = false; !at_end;) {
        batch.clear();
        std::optional<std::string> read_error;
        while (batch.size() < kParseBatchLines) {
            auto next = reader->next_nonblank_line();
            if (!next) {
                read_error = std::move(next.error());
                break;
            }
            if (!*next) {
                at_end = true;
                break;
            }
            if (have_header) {
                batch.push_back(std::move(**next));
                continue;
            }
            const SessionLine& line = **next;
            auto header = parse_session_header(line.text);
            if (header) {
                session.header_ = std::move(*header);
                have_header = true;
            } else if (auto status = unparsed(line, std::move(header.error())); !status) {
                return fail(std::move(status.error()));
            }
        }
        auto parsed = parse_entry_lines(batch);
        if (session.entries_.capacity() - session.entries_.size() >= batch.size())
            prefault_for_writing(session.entries_.data() + session.entries_.size(),
                                 batch.size() * sizeof(SessionEntry));
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (parsed[i]) {
                session.push(std::move(*parsed[i]));
            } else if (auto status = unparsed(batch[i], std::move(parsed[i].error())); !status) {
                return fail(std::move(status.error()));
            }
        }
        // A failure to read comes after the lines read before it.
        if (read_error) return fail(session_read_error(path, *read_error));
    }
    if (!have_header) return fail(session_read_error(path, "empty session file"));
    return session;
}

void SessionFile::push(SessionEntry entry) {
    if (entry.assistant_message()) holds_assistant_ = true;
    leaf_ = leaf_after(entry);
    entries_.push_back(std::move(entry));
    index_.add_last(entries_);
}

EntryBase SessionFile::next_entry_base() const {
    EntryBase base;
    base.parent_id = leaf_;
    base.timestamp = now_iso_timestamp();
    // Random rather than taken from a time-ordered UUID, whose leading digits stay the same for a
    // minute and would collide between two processes writing one session.
    for (int attempt = 0; attempt < kShortIdTries; ++attempt) {
        std::string candidate = fmt::format("{:08x}", random_u32());
        if (!index_.contains(entries_, candidate)) {
            base.id = std::move(candidate);
            return base;
        }
    }
    base.id = uuid_simple_form(new_uuid_v7());
    return base;
}

Result<std::string> SessionFile::append_entry(SessionEntry entry) {
    std::string id = entry.id();
    // An entry is kept only once it is written (or, before the first write, once it may wait in
    // memory): a failed write leaves the session and its leaf as they were, so that the next
    // entry never names a parent that the file lacks.
    if (persisted_) {
        if (stopped_) return fail(std::string(writes_stopped_error));
        if (auto written = append_line(serialize_entry_line(entry)); !written)
            return fail(written.error());
        push(std::move(entry));
        return id;
    }
    const std::optional<std::string> leaf_before = leaf_;
    const bool held_assistant = holds_assistant_;
    push(std::move(entry));
    if (holds_assistant_) {
        if (auto flushed = flush(); !flushed) {
            pop_last(leaf_before, held_assistant);
            return fail(flushed.error());
        }
    }
    return id;
}

void SessionFile::pop_last(std::optional<std::string> leaf_before, bool held_assistant) {
    index_.remove_last(entries_);
    entries_.pop_back();
    leaf_ = std::move(leaf_before);
    holds_assistant_ = held_assistant;
}

Status SessionFile::append_line(const std::string& line) {
    // Opened for every line and not created: a file deleted underneath is an error, not a restart.
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY));
    if (!fd && errno == EACCES)
        fd.reset(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fail(last_error());
    // Another process may continue the same session: the tail repair and the append happen under
    // an exclusive lock, so that a cut never removes lines that process has just appended.
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return fail(last_error());
    }
    if (torn_tail_) {
        if (auto repaired = repair_torn_tail(fd.get()); !repaired) return repaired;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(last_error());
    // Start on a fresh line when the file does not end with one (another writer cut short).
    bool fresh_line = false;
    if (info.st_size > 0) {
        auto last = read_at(fd.get(), 1, info.st_size - 1);
        fresh_line = last && *last != "\n";
    }
    auto written = write_fd_fully(fd.get(), fresh_line ? "\n" + line : line);
    if (written) return written;
    // A write cut short (a full disk) is cut back off, so that no partial line stays for the
    // next append to bury. Only when that fails too may the file end in part of a line: no
    // later line is written after it.
    if (::ftruncate(fd.get(), info.st_size) != 0) {
        stopped_ = true;
        return fail(fmt::format("{} ({}; cutting back the partial line failed: {})",
                                writes_stopped_error, written.error(), last_error()));
    }
    return written;
}

Status SessionFile::repair_torn_tail(int fd) {
    const TornTail torn = *torn_tail_;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(last_error());
    // Only when the file has not changed size since open (checked under the append lock);
    // otherwise someone else has written.
    if (static_cast<std::uint64_t>(info.st_size) == torn.offset + torn.size) {
        auto tail = read_at(fd, torn.size, static_cast<off_t>(torn.offset));
        if (!tail) return fail(tail.error());
        if (tail->size() == torn.size && tail->find('\n') == std::string::npos) {
            fs::path keep = path_;
            keep += ".torn";
            UniqueFd out(::open(keep.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY,
                                kPrivateFileMode));
            if (!out) return fail(last_error());
            if (auto copied = write_fd_fully(out.get(), *tail); !copied) return copied;
            if (::fsync(out.get()) != 0) return fail(last_error());
            if (::ftruncate(fd, static_cast<off_t>(torn.offset)) != 0) return fail(last_error());
        }
    }
    torn_tail_.reset();
    return {};
}

Result<std::string> SessionFile::append_message(Message message) {
    return append_entry(MessageEntry{next_entry_base(), std::move(message)});
}

Result<std::string> SessionFile::append_model_change(std::string_view provider,
                                                     std::string_view model_id) {
    return append_entry(
        ModelChangeEntry{next_entry_base(), std::string(provider), std::string(model_id)});
}

Result<std::string> SessionFile::append_thinking_level_change(std::string_view level) {
    return append_entry(ThinkingLevelChangeEntry{next_entry_base(), std::string(level)});
}

SessionInfoEntry session_info_entry(EntryBase base, std::string_view name) {
    return SessionInfoEntry{std::move(base), std::string(trim_unicode_space(name))};
}

Result<std::string> SessionFile::append_session_info(std::string_view name) {
    return append_entry(session_info_entry(next_entry_base(), name));
}

Result<std::string> SessionFile::navigate_to(std::string_view entry_id) {
    if (!find_entry(entry_id)) return fail(fmt::format("entry {} not found", entry_id));
    return append_entry(LeafEntry{next_entry_base(), std::string(entry_id)});
}

const SessionEntry* SessionFile::find_entry(std::string_view id) const {
    const auto found = index_.find(entries_, id);
    return found ? &entries_[*found] : nullptr;
}

std::vector<const SessionEntry*> SessionFile::path_to(
    std::optional<std::string_view> entry_id) const {
    std::vector<const SessionEntry*> path;
    if (!entry_id && leaf_) entry_id = *leaf_;
    if (!entry_id) return path;
    auto found = index_.find(entries_, *entry_id);
    if (!found) return path;
    // A parent cycle (only an edited file has one) ends the walk at the first entry met twice.
    std::vector<bool> visited(entries_.size());
    std::size_t position = *found;
    while (!visited[position]) {
        visited[position] = true;
        const SessionEntry& entry = entries_[position];
        path.push_back(&entry);
        if (!entry.base().parent_id) break;
        found = index_.find(entries_, *entry.base().parent_id);
        if (!found) break;
        position = *found;
    }
    std::reverse(path.begin(), path.end());
    return path;
}

Result<SessionFile> SessionFile::fork(std::optional<std::string_view> entry_id) const {
    const auto path = path_to(entry_id);
    if (path.empty()) {
        if (entry_id) return fail(fmt::format("entry {} not found", *entry_id));
        if (leaf_) return fail(fmt::format("entry {} not found", *leaf_));
        return fail("the session has no entries");
    }
    SessionFile copy;
    copy.header_.version = kSessionFormatVersion;
    copy.header_.id = new_session_id();
    copy.header_.timestamp = now_iso_timestamp();
    copy.header_.cwd = header_.cwd;
    copy.header_.parent_session = path_text_lossy(path_);
    copy.path_ = session_file_name(path_.parent_path(), copy.header_.timestamp, copy.header_.id);
    // Label entries stay behind; an entry whose parent was one is linked to the label's parent,
    // so the copy keeps the whole history.
    std::unordered_map<std::string, std::optional<std::string>> left_out;
    const auto relinked = [&](const std::optional<std::string>& parent) {
        if (!parent) return parent;
        const auto found = left_out.find(*parent);
        return found == left_out.end() ? parent : found->second;
    };
    for (const SessionEntry* entry : path) {
        if (entry->as<LabelEntry>()) {
            left_out[entry->id()] = relinked(entry->base().parent_id);
            continue;
        }
        SessionEntry copied = *entry;
        copied.base().parent_id = relinked(copied.base().parent_id);
        copy.push(std::move(copied));
    }
    if (copy.holds_assistant_) {
        if (auto flushed = copy.flush(); !flushed) return fail(flushed.error());
    }
    return copy;
}

Status SessionFile::flush() {
    if (const fs::path folder = path_.parent_path(); !folder.empty()) {
        // The folder of the working folder's sessions and the one that holds all of them.
        if (const fs::path root = folder.parent_path(); !root.empty() && root != folder) {
            if (auto created = create_directories(root, kPrivateFolderMode); !created)
                return created;
        }
        if (auto created = create_directories(folder, kPrivateFolderMode); !created) return created;
    }
    std::string content = serialize_header_line(header_);
    for (const auto& entry : entries_) append_entry_line(entry, content);
    if (auto created = create_file_whole(path_, content); !created) return created;
    persisted_ = true;
    return {};
}

}  // namespace moxel
