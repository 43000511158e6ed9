#include "cli/src/modes/session_selection.h"

#include <cstdio>

#include "platform/src/utf8.h"
#include "session/src/session_listing.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

void say(const std::string& line) { std::fprintf(stderr, "moxel: %s\n", line.c_str()); }

Result<std::optional<SessionFile>> open_named(const std::filesystem::path& path) {
    auto session = SessionFile::open(path);
    if (!session) return fail("cannot open session: " + session.error());
    for (const auto& warning : session->warnings()) std::fprintf(stderr, "%s\n", warning.c_str());
    return std::optional<SessionFile>(std::move(*session));
}

}  // namespace

std::optional<std::filesystem::path> resolve_session_arg(const std::filesystem::path& base_dir,
                                                         const std::filesystem::path& cwd,
                                                         const std::string& arg) {
    if (arg.find('/') != std::string::npos || arg.ends_with(".jsonl")) {
        std::error_code error;
        std::filesystem::path path(arg);
        if (std::filesystem::symlink_status(path, error).type() !=
                std::filesystem::file_type::not_found &&
            !error)
            return path;
        return std::nullopt;
    }
    for (const auto& file : list_session_files(session_dir_for_cwd(base_dir, cwd))) {
        std::string stem = file.stem().native();
        if (!is_valid_utf8(stem)) continue;
        if (stem.find(arg) != std::string::npos) return file;
    }
    return std::nullopt;
}

Result<std::optional<SessionFile>> choose_session(const CliArgs& args,
                                                  const std::filesystem::path& config_folder,
                                                  const std::filesystem::path& cwd) {
    using Chosen = std::optional<SessionFile>;
    if (args.no_session) return Chosen();
    const std::filesystem::path base =
        args.session_dir ? std::filesystem::path(*args.session_dir) : config_folder;
    if (args.fork) {
        auto path = resolve_session_arg(base, cwd, *args.fork);
        if (!path) return Chosen();
        auto source = SessionFile::open(*path);
        if (!source) return fail("cannot open session to fork: " + source.error());
        if (!source->leaf()) {
            say("source session has no entries to fork");
            return Chosen();
        }
        auto forked = source->fork();
        if (!forked) {
            say("fork failed: " + forked.error());
            return Chosen();
        }
        return Chosen(std::move(*forked));
    }
    if (args.session) {
        auto path = resolve_session_arg(base, cwd, *args.session);
        if (!path) {
            say("no session matching '" + *args.session + "'");
            return Chosen();
        }
        return open_named(*path);
    }
    if (args.continue_session || args.resume) {
        auto files = list_session_files(session_dir_for_cwd(base, cwd));
        if (!files.empty()) return open_named(files.front());
    }
    return Chosen(SessionFile::create(base, cwd));
}

}  // namespace moxel
