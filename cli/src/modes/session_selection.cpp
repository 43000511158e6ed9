/*
 * Turns the session arguments into an open SessionFile, or into none. choose_session and
 * choose_interactive_session both go through choose_for_mode and differ only in what a search with
 * several hits does: the first fails the run, the second starts a new session and hands back a
 * note. A named session is looked up by session_arg_matches, which takes a path as it stands or
 * searches the working folder's files. The arguments are tested in a fixed order (no session,
 * fork, named session, newest), and the first that applies decides.
 */
#include "cli/src/modes/session_selection.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>

#include "session/src/session_listing.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// An error names this many of the files a search found, then how many more there are.
constexpr std::size_t kNamedMatches = 5;

void say(const std::string& line) { std::fprintf(stderr, "moxel: %s\n", line.c_str()); }

// Warnings of a file that did open go to stderr as they are, without the "moxel: " prefix of
// say(), and do not stop the run; only a failed open does.
Result<std::optional<SessionFile>> open_named(const fs::path& path) {
    auto session = SessionFile::open(path);
    if (!session) return fail("cannot open session: " + session.error());
    for (const auto& warning : session->warnings()) std::fprintf(stderr, "%s\n", warning.c_str());
    return std::optional<SessionFile>(std::move(*session));
}

// The files a session argument names: the path, when something exists there, or the working
// folder's session files whose names hold the search text.
std::vector<fs::path> session_arg_matches(const fs::path& base_dir, const fs::path& cwd,
                                          const std::string& arg) {
    // An argument of this shape is never searched for: a missing "notes.jsonl" gives no match,
    // even if the working folder has a session file whose name holds that text.
    if (arg.find('/') != std::string::npos || arg.ends_with(".jsonl")) {
        std::error_code error;
        fs::path path(arg);
        // symlink_status does not follow links, so a dangling link counts as a match and fails
        // later, when it is opened. A status that cannot be read, such as behind a folder without
        // access, counts as no match.
        if (fs::symlink_status(path, error).type() != fs::file_type::not_found && !error)
            return {path};
        return {};
    }
    return session_files_matching(list_cwd_session_files(base_dir, cwd), arg);
}

std::string several_sessions_message(const std::string& arg, const std::vector<fs::path>& files) {
    std::string names;
    for (std::size_t i = 0; i < files.size() && i < kNamedMatches; ++i) {
        if (i > 0) names += ", ";
        names += path_text_lossy(files[i].filename());
    }
    // The test also keeps the unsigned subtraction from wrapping: 7 files give five names and "
    // and 2 more", exactly 5 give the names alone.
    if (files.size() > kNamedMatches)
        names += fmt::format(" and {} more", files.size() - kNamedMatches);
    return fmt::format("'{}' matches {} sessions: {}", arg, files.size(), names);
}

// What to do with a search text that finds several sessions.
enum class SeveralMatches : std::uint8_t { FailRun, StartNewSession };

// An error ends the run, while a choice with an empty session lets it go on without a session
// file. Callers have to tell the two apart.
Result<InteractiveSessionChoice> choose_for_mode(const CliArgs& args, const fs::path& config_folder,
                                                 const fs::path& cwd, SeveralMatches several) {
    using Chosen = InteractiveSessionChoice;
    if (args.no_session) return Chosen();
    // The session folder argument replaces the configuration folder both for the search and for
    // the files created below.
    const fs::path base = args.session_dir ? fs::path(*args.session_dir) : config_folder;
    // The one file `arg` names; none after a search found several and a new session is started.
    std::optional<std::string> note;
    // Has three outcomes: an error, one path, or an empty optional with `note` set. The last comes
    // only with StartNewSession, so both callers below answer it with a new session that carries
    // the note.
    auto named_file = [&](const std::string& arg) -> Result<std::optional<fs::path>> {
        const std::vector<fs::path> matches = session_arg_matches(base, cwd, arg);
        if (matches.empty()) return fail("no session matching '" + arg + "'");
        if (matches.size() == 1) return std::optional<fs::path>(matches.front());
        std::string message = several_sessions_message(arg, matches);
        if (several == SeveralMatches::FailRun) return fail(std::move(message));
        note = message + "; this is a new session";
        return std::optional<fs::path>();
    };
    if (args.fork) {
        auto path = named_file(*args.fork);
        if (!path) return fail(path.error());
        if (!*path) return Chosen{SessionFile::create(base, cwd), note};
        auto source = SessionFile::open(**path);
        if (!source) return fail("cannot open session to fork: " + source.error());
        // A source without entries, or a fork that fails, is only reported and the run goes on
        // without a session. A source that cannot be opened fails the run instead.
        if (!source->leaf()) {
            say("source session has no entries to fork");
            return Chosen();
        }
        auto forked = source->fork();
        if (!forked) {
            say("fork failed: " + forked.error());
            return Chosen();
        }
        return Chosen{std::move(*forked), std::nullopt};
    }
    if (args.session) {
        auto path = named_file(*args.session);
        if (!path) return fail(path.error());
        if (!*path) return Chosen{SessionFile::create(base, cwd), note};
        auto opened = open_named(**path);
        if (!opened) return fail(opened.error());
        return Chosen{std::move(*opened), std::nullopt};
    }
    // Both arguments act alike here and take the first file listed. If that one cannot be opened
    // the run fails, with no try at the next; an empty list falls through to a new session.
    if (args.continue_session || args.resume) {
        auto files = list_cwd_session_files(base, cwd);
        if (!files.empty()) {
            auto opened = open_named(files.front());
            if (!opened) return fail(opened.error());
            return Chosen{std::move(*opened), std::nullopt};
        }
    }
    return Chosen{SessionFile::create(base, cwd), std::nullopt};
}

}  // namespace

Result<fs::path> resolve_session_arg(const fs::path& base_dir, const fs::path& cwd,
                                     const std::string& arg) {
    // Here several matches are an error whatever the mode, and the file found is not opened.
    const std::vector<fs::path> matches = session_arg_matches(base_dir, cwd, arg);
    if (matches.empty()) return fail("no session matching '" + arg + "'");
    if (matches.size() > 1) return fail(several_sessions_message(arg, matches));
    return matches.front();
}

Result<std::optional<SessionFile>> choose_session(const CliArgs& args,
                                                  const fs::path& config_folder,
                                                  const fs::path& cwd) {
    auto chosen = choose_for_mode(args, config_folder, cwd, SeveralMatches::FailRun);
    if (!chosen) return fail(chosen.error());
    // The note can be dropped: with FailRun a search with several hits returns an error before any
    // note is set.
    return std::move(chosen->session);
}

Result<InteractiveSessionChoice> choose_interactive_session(const CliArgs& args,
                                                            const fs::path& config_folder,
                                                            const fs::path& cwd) {
    return choose_for_mode(args, config_folder, cwd, SeveralMatches::StartNewSession);
}

}  // namespace moxel
