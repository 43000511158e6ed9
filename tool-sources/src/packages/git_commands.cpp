#include "tool-sources/src/packages/git_commands.h"

#include <fmt/format.h>

#include "platform/src/process.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// Runs git and gives its standard output.
Result<std::string> git_output(const std::vector<std::string>& args,
                               const std::optional<fs::path>& cwd) {
    SpawnOptions options;
    options.program = "git";
    options.args = args;
    options.cwd = cwd;
    options.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ALLOW_PROTOCOL", "https:http:ssh:git"}};
    options.stdin_mode = StdioMode::Null;
    options.stdout_mode = StdioMode::Pipe;
    options.stderr_mode = StdioMode::Pipe;

    auto completed = run_to_completion(options);
    if (!completed) return fail("failed to run git: " + completed.error());
    if (!completed->status.success()) {
        return fail(fmt::format("git {} failed: {}", fmt::join(args, " "),
                                trim_unicode_space(decode_utf8_lossy(completed->stderr_text))));
    }
    return std::move(completed->stdout_text);
}

}  // namespace

Status run_git(const std::vector<std::string>& args, const std::optional<fs::path>& cwd) {
    auto output = git_output(args, cwd);
    if (!output) return fail(output.error());
    return {};
}

Status check_out_rev(const fs::path& clone, const std::string& rev) {
    // A shallow clone knows only its own branch: fetch the rev itself, then take what the remote
    // gave for it. When the fetch fails, the rev may still be known locally.
    const bool fetched =
        run_git({"fetch", "--depth", "1", "origin", "--end-of-options", rev}, clone).has_value();
    const std::string target = fetched ? std::string("FETCH_HEAD") : rev;
    // checkout cannot mark the end of its options; a resolved commit id never looks like one.
    auto commit =
        git_output({"rev-parse", "--verify", "--end-of-options", target + "^{commit}"}, clone);
    if (!commit) return fail(commit.error());
    return run_git({"checkout", "--detach", std::string(trim_unicode_space(*commit))}, clone);
}

Status update_git_checkout(const fs::path& clone, const std::optional<std::string>& rev) {
    if (auto fetched = run_git({"fetch", "origin"}, clone); !fetched) return fetched;
    if (rev) return check_out_rev(clone, *rev);
    return {};
}

}  // namespace moxel
