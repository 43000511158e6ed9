#pragma once
// The one-shot flags that work on stored sessions and end the process: --list-sessions, --tree,
// --navigate, --share, --export and --name. All but --list-sessions work on the session that
// --session names, else on the newest one of the working folder.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/src/args.h"
#include "cli/src/startup.h"
#include "platform/src/result.h"
#include "session/src/session_file.h"

namespace moxel {

// What a flag prints, held back so that tests can read it; the process writes `out` to stdout
// and `err` to stderr.
struct OneShotOutput {
    std::string out;
    std::string err;
    // When set, outputs that grow with the session (--tree) go straight to this stream instead of
    // `out`, so that they never sit in memory as a whole.
    std::FILE* out_stream = nullptr;

    void stream_out(std::string_view text);
};

// Where a flag runs: the working folder (or the system's error text when it cannot be read) and
// the configuration folder.
struct SessionFlagPlaces {
    Result<std::filesystem::path> cwd;
    std::filesystem::path config_folder;
};

// The session of --session (a path or a search text), else the newest of the working folder.
// Errors: "cannot read cwd: {}", "no sessions found for {}", "no session matching '{}'", "'{}'
// matches {} sessions: {}", "cannot open session: {}".
Result<SessionFile> open_cwd_session(const CliArgs& args, const SessionFlagPlaces& places);

// The session's id as far as it takes to tell it from the other sessions of the working folder
// (8 characters at least), so that it finds the session again as a search text.
std::string flag_short_id(const CliArgs& args, const SessionFlagPlaces& places,
                          const SessionFile& session);

// The session of open_cwd_session, or none after writing its error; warnings of the open go to
// `err` as well.
std::optional<SessionFile> open_session_for_flag(const CliArgs& args,
                                                 const SessionFlagPlaces& places,
                                                 OneShotOutput& output);

// Each returns the exit code.
int list_sessions_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output);
int tree_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output);
int export_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output);
int name_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output);
int share_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output);
int navigate_flag(const CliArgs& args, const SessionFlagPlaces& places, OneShotOutput& output);

// One of the six session flags; any other flag is an internal error (exit 1).
int run_session_flag(OneShotFlag flag, const CliArgs& args, const SessionFlagPlaces& places,
                     OneShotOutput& output);

// The process's entry: the current folder and the configuration folder, then run_session_flag,
// its output written to stdout and stderr. Returns the exit code.
int run_session_one_shot(OneShotFlag flag, const CliArgs& args);

}  // namespace moxel
