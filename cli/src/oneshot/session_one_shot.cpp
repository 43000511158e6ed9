/*
 * Carries out the one-shot session flags: listing, tree, navigation, export, naming and sharing.
 * run_session_one_shot finds the working and configuration folders, run_session_flag dispatches,
 * and the handlers other than the listing open their session through open_session_for_flag.
 * Handlers gather their text in a OneShotOutput and return the exit code. That text is written
 * once the handler is done, except for the tree's lines, which stream_out writes at once when a
 * stream is set.
 */
#include "cli/src/oneshot/session_one_shot.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "cli/src/modes/session_selection.h"
#include "cli/src/oneshot/share_gist.h"
#include "config/src/config_dir.h"
#include "platform/src/file_replace.h"
#include "platform/src/fs.h"
#include "platform/src/terminal_safe_text.h"
#include "platform/src/unique_fd.h"
#include "platform/src/utf8.h"
#include "platform/src/write_fd_fully.h"
#include "session/src/export.h"
#include "session/src/session_listing.h"
#include "session/src/session_paths.h"
#include "session/src/session_tree.h"

namespace moxel {
namespace {

// Each listed session is opened to build its row, so this also bounds the files read for one
// listing.
constexpr std::size_t kListedSessions = 30;
// The ID column's width: an 8-character short id and two blanks.
constexpr std::size_t kIdColumn = 10;
constexpr std::size_t kSummaryCharacters = 70;
// Deeper entries of --tree are drawn at this indentation with their depth written out: two
// blanks per level would make the output grow with the square of the depth.
constexpr std::size_t kDrawnTreeDepth = 32;

// Session text comes from models and tools: its control characters (colours, title or clipboard
// writes, carriage returns) are shown as symbols instead of reaching the terminal. A TAB would
// break the columns: it becomes a blank.
std::string terminal_line(std::string_view text) {
    std::string line(text);
    std::replace(line.begin(), line.end(), '\t', ' ');
    return terminal_safe_text(line);
}

// The indentation of a --tree line at `depth`.
std::string tree_indent(std::size_t depth) {
    // Depth 32 gets 64 blanks; depth 33 gets the same 64 blanks followed by "(33) ".
    if (depth <= kDrawnTreeDepth) return std::string(2 * depth, ' ');
    return std::string(2 * kDrawnTreeDepth, ' ') + fmt::format("({}) ", depth);
}

// The folder under which session files are looked up. Opening, listing and short ids must all use
// it, or an id could be made distinct against the wrong set of files.
std::filesystem::path base_folder(const CliArgs& args, const SessionFlagPlaces& places) {
    return args.session_dir ? std::filesystem::path(*args.session_dir) : places.config_folder;
}

// The SUMMARY column: the display name, else the first text of the first user message in the
// context that has a text block.
std::string listing_summary(const SessionFile& session) {
    std::string summary;
    if (auto name = session_display_name(session.entries()); name && !name->empty()) {
        summary = *name;
    } else {
        for (const auto& message : session.build_context().messages) {
            const UserMessage* user = message.as_user();
            if (!user) continue;
            // The inner loop assigns while it tests, so `text` is null after it only when no block
            // holds text. Such a message is passed over and the next user message is tried.
            const TextContent* text = nullptr;
            for (const auto& block : user->content)
                if ((text = block.as_text())) break;
            if (!text) continue;
            summary = text->text.str();
            break;
        }
    }
    // A line break in the text would split the row in two.
    for (char& c : summary)
        if (c == '\n') c = ' ';
    // The cut is counted in characters, not bytes, so that a multi-byte character is not split.
    return summary.substr(0, utf8_offset_of_character(summary, kSummaryCharacters));
}

// Messages are told apart by role, and one from neither the user nor the assistant shows as
// "message". Other entries show their type name.
std::string_view tree_kind(const SessionEntry& entry) {
    if (auto* message = entry.as<MessageEntry>()) {
        if (message->message.as_user()) return "user";
        if (message->message.as_assistant()) return "assistant";
        return "message";
    }
    return entry.type_name();
}

}  // namespace

// Without a stream the text joins `out`, so a caller that sets none gets the whole output in one
// string. With a stream, a long tree does not have to be held in memory.
void OneShotOutput::stream_out(std::string_view text) {
    if (out_stream) {
        std::fwrite(text.data(), 1, text.size(), out_stream);
    } else {
        out += text;
    }
}

Result<SessionFile> open_cwd_session(const CliArgs& args, const SessionFlagPlaces& places) {
    // The working folder is needed even with --session, because the argument is resolved against
    // it.
    if (!places.cwd) return fail("cannot read cwd: " + places.cwd.error());
    const std::filesystem::path& cwd = *places.cwd;
    const std::filesystem::path base = base_folder(args, places);
    std::filesystem::path chosen;
    if (args.session) {
        auto path = resolve_session_arg(base, cwd, *args.session);
        if (!path) return fail(path.error());
        chosen = *path;
    } else {
        auto files = list_cwd_session_files(base, cwd);
        if (files.empty()) return fail("no sessions found for " + path_text_lossy(cwd));
        // Without --session the first listed file is used, so the session a flag acts on depends
        // on the order that list_cwd_session_files returns.
        chosen = files.front();
    }
    auto session = SessionFile::open(chosen);
    if (!session) return fail("cannot open session: " + session.error());
    return session;
}

// Lists the folder's sessions again on each call so that the id can be told apart from theirs.
// Without a working folder there is no list to compare with, and the plain short id is used.
std::string flag_short_id(const CliArgs& args, const SessionFlagPlaces& places,
                          const SessionFile& session) {
    if (!places.cwd) return short_session_id(session.id());
    return distinct_short_id(session.id(), session.path(),
                             list_cwd_session_files(base_folder(args, places), *places.cwd));
}

std::optional<SessionFile> open_session_for_flag(const CliArgs& args,
                                                 const SessionFlagPlaces& places,
                                                 OneShotOutput& output) {
    auto session = open_cwd_session(args, places);
    if (!session) {
        output.err += fmt::format("moxel: {}\n", session.error());
        return std::nullopt;
    }
    // Warnings do not stop the flag: they go to the error text and the session is still used.
    for (const auto& warning : session->warnings()) output.err += warning + "\n";
    return std::move(*session);
}

int list_sessions_flag(const CliArgs& args, const SessionFlagPlaces& places,
                       OneShotOutput& output) {
    // Unlike open_cwd_session, the listing does not fail when the working folder cannot be read:
    // "." takes its place.
    const std::filesystem::path cwd = places.cwd ? *places.cwd : std::filesystem::path(".");
    const auto files = list_cwd_session_files(base_folder(args, places), cwd);
    if (files.empty()) {
        output.out += fmt::format("(no sessions for {})\n", path_text_lossy(cwd));
        return 0;
    }
    struct Row {
        std::string id;
        std::string when;
        std::string summary;
    };
    std::vector<Row> rows;
    // The limit counts files, not rows: one that cannot be opened gets no row but still uses up
    // one of the 30 places.
    for (std::size_t i = 0; i < files.size() && i < kListedSessions; ++i) {
        auto session = SessionFile::open(files[i]);
        if (!session) continue;
        // WHEN is the part of the file name before the first '_', or the whole name if there is
        // none. A name that is not valid UTF-8 leaves the column blank, as it would spoil the
        // formatted line.
        const std::string file_name = files[i].filename().native();
        rows.push_back({distinct_short_id(session->id(), files[i], files),
                        is_valid_utf8(file_name) ? file_name.substr(0, file_name.find('_')) : "",
                        listing_summary(*session)});
    }
    // Ids longer than 8 characters (made within a minute of another) widen the column.
    std::size_t id_width = kIdColumn;
    // An 11-character id needs 11 + 10 - 8 = 13 columns, which keeps two blanks after it; an
    // 8-character one gives the usual 10.
    for (const Row& row : rows) id_width = std::max(id_width, utf8_length(row.id) + kIdColumn - 8);
    output.out += fmt::format("{:<{}} {:<26} SUMMARY\n", "ID", id_width, "WHEN");
    for (const Row& row : rows)
        output.out += terminal_line(fmt::format("{:<{}} {:<26} {}", row.id, id_width, row.when,
                                                row.summary)) +
                      "\n";
    return 0;
}

int tree_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output) {
    auto session = open_session_for_flag(args, places, output);
    if (!session) return 1;
    const auto& entries = session->entries();
    const std::optional<std::string>& leaf = session->leaf();
    output.stream_out(
        terminal_line(fmt::format("session {} (leaf: {})", flag_short_id(args, places, *session),
                                  leaf.value_or("-"))) +
        "\n");

    // Children by parent id in file order, found in one pass rather than one scan per entry.
    std::unordered_map<std::string_view, std::vector<std::size_t>> children;
    // The keys are views of the parent ids held by the entries, so the session must stay open and
    // unchanged while the map is in use.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (const auto& parent = entries[i].base().parent_id) children[*parent].push_back(i);

    struct Pending {
        std::size_t index;
        std::size_t depth;
    };
    // An explicit stack instead of recursion: a conversation is often one long chain, and its
    // depth would otherwise use up the call stack.
    std::vector<Pending> stack;
    std::vector<std::size_t> roots;
    // next_root_entry leaves `position` one past the root it found, hence the position - 1 below.
    std::size_t position = 0;
    while (next_root_entry(entries, position)) roots.push_back(position - 1);
    // Pushed last to first, because the stack hands back the latest push. Children 4 and 7 are
    // pushed as 7, 4 in the same way, so 4 and everything under it is printed before 7.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back({*it, 0});
    // Ids given twice in an edited file could lead back up the tree: each entry is shown once.
    std::vector<bool> shown(entries.size(), false);
    while (!stack.empty()) {
        const Pending top = stack.back();
        stack.pop_back();
        if (shown[top.index]) continue;
        shown[top.index] = true;
        const SessionEntry& entry = entries[top.index];
        const std::string preview = entry_preview_line(entry);
        // `leaf` is an optional: when the session has none, it equals no id and no line gets the
        // star.
        output.stream_out(
            terminal_line(fmt::format("{}{} [{}]{}{}", tree_indent(top.depth), entry.id(),
                                      tree_kind(entry), leaf == entry.id() ? " *" : "",
                                      preview.empty() ? "" : "  " + preview)) +
            "\n");
        if (auto found = children.find(entry.id()); found != children.end())
            for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
                stack.push_back({*it, top.depth + 1});
    }
    return 0;
}

int export_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output) {
    auto session = open_session_for_flag(args, places, output);
    if (!session) return 1;
    // The value is set because run_session_flag refuses the flag without it; name_flag relies on
    // the same check for args.name.
    const std::string& path = *args.export_path;
    // The page holds the whole conversation: private, and never written through a planted link.
    if (auto written = write_private_file_atomically(path, render_session_html(*session));
        !written) {
        output.err += fmt::format("moxel: failed to write {}: {}\n", path, written.error());
        return 1;
    }
    output.out += fmt::format("moxel: exported session {} to {}\n",
                              flag_short_id(args, places, *session), path);
    return 0;
}

int name_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output) {
    auto session = open_session_for_flag(args, places, output);
    if (!session) return 1;
    if (auto appended = session->append_session_info(*args.name); !appended) {
        output.err += fmt::format("moxel: failed to set name: {}\n", appended.error());
        return 1;
    }
    output.out += fmt::format("moxel: named session {} '{}'\n",
                              flag_short_id(args, places, *session), *args.name);
    return 0;
}

int share_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output) {
    auto session = open_session_for_flag(args, places, output);
    if (!session) return 1;
    const std::string page = render_session_html(*session);
    const std::string short_id = flag_short_id(args, places, *session);
    // A file named by the user has its contents replaced, while the default path, built from the
    // short id, goes through the writer meant for a shared folder. Keep the two paired with their
    // paths.
    const std::string path = args.share_file ? *args.share_file : default_share_path(short_id);
    const Status written = args.share_file ? replace_file_contents(path, page)
                                           : write_page_in_shared_folder(path, page);
    if (!written) {
        output.err += fmt::format("moxel: failed to write {}: {}\n", path, written.error());
        return 1;
    }
    // The page is on disk before the upload starts, so the two outcomes without an upload can
    // still point the user to a local file. A missing gh returns 0, a failed upload 1.
    const GistOutcome outcome = share_session_gist(path);
    if (std::holds_alternative<GistGhMissing>(outcome)) {
        output.out += fmt::format(
            "moxel: gh not found; wrote local file {} (install GitHub CLI to share)\n", path);
        return 0;
    }
    if (auto* failed = std::get_if<GistFailed>(&outcome)) {
        output.err += fmt::format("moxel: gist upload failed ({}); wrote local file {}\n",
                                  failed->error, path);
        return 1;
    }
    // std::get throws if another alternative is held, so a new kind of GistOutcome must be handled
    // above this line.
    const std::string& url = std::get<GistUploaded>(outcome).url;
    // When no viewer link can be made from the gist's URL, the URL itself is shown as the shared
    // address.
    if (auto link = share_viewer_link(share_viewer_base(), url))
        output.out +=
            fmt::format("moxel: shared session {} \u2192 {}\nGist: {}\n", short_id, *link, url);
    else
        output.out += fmt::format("moxel: shared session {} \u2192 {}\n", short_id, url);
    return 0;
}

int run_session_flag(OneShotFlag flag, const CliArgs& args, const SessionFlagPlaces& places,
                     OneShotOutput& output) {
    // The flags that take a value are chosen only when it was given.
    if ((flag == OneShotFlag::navigate && !args.navigate) ||
        (flag == OneShotFlag::export_path && !args.export_path) ||
        (flag == OneShotFlag::name && !args.name)) {
        output.err += "moxel: internal error: session flag without its value\n";
        return 1;
    }
    switch (flag) {
        case OneShotFlag::list_sessions:
            return list_sessions_flag(args, places, output);
        case OneShotFlag::tree:
            return tree_flag(args, places, output);
        case OneShotFlag::navigate:
            return navigate_flag(args, places, output);
        case OneShotFlag::share:
            return share_flag(args, places, output);
        case OneShotFlag::export_path:
            return export_flag(args, places, output);
        case OneShotFlag::name:
            return name_flag(args, places, output);
        default:
            output.err += "moxel: internal error: not a session flag\n";
            return 1;
    }
}

int run_session_one_shot(OneShotFlag flag, const CliArgs& args) {
    // With an error code, current_path does not throw. The failure is kept in places.cwd and each
    // handler decides: the listing falls back to ".", while opening a session reports it.
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    SessionFlagPlaces places{error ? Result<std::filesystem::path>(fail(error.message())) : current,
                             {}};
    // Without a configuration folder no handler runs, not even when --session-dir is given.
    if (auto folder = config_dir()) {
        places.config_folder = *folder;
    } else {
        std::fprintf(stderr, "moxel: %s\n", std::string(kNoConfigDirMessage).c_str());
        return 1;
    }
    OneShotOutput output;
    // Only the tree writes through this stream; the other handlers fill output.out, which is
    // written below.
    output.out_stream = stdout;
    const int code = run_session_flag(flag, args, places, output);
    std::fwrite(output.out.data(), 1, output.out.size(), stdout);
    // Flushed before the error text is written, so that on a shared terminal the warnings gathered
    // while opening a session come after the output, not in the middle of it.
    std::fflush(stdout);
    std::fwrite(output.err.data(), 1, output.err.size(), stderr);
    return code;
}

}  // namespace moxel
