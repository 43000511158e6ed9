/*
 * Hands an exported page to the `gh` program and turns the way that run ended into one of three
 * outcomes: uploaded, failed with a text, or program not found. The other functions serve the
 * steps around it: choosing a default path, writing the page there without touching a foreign
 * file, and building a viewer link from the returned address. They share no state, and the two
 * environment variables are read anew on each call.
 */
#include "cli/src/oneshot/share_gist.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/src/fs.h"
#include "platform/src/process.h"
#include "platform/src/time_limit.h"
#include "platform/src/unicode_space.h"
#include "platform/src/unique_fd.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

constexpr std::chrono::minutes gist_time_limit{2};

std::string decoded_trimmed(std::string_view bytes) {
    return std::string(trim_unicode_space(decode_utf8_lossy(bytes)));
}

}  // namespace

GistOutcome share_session_gist(const std::filesystem::path& html_path, const CancelToken* cancel) {
    SpawnOptions options;
    options.program = "gh";
    options.args = {
        "gist", "create", "--public=false", "--desc", "moxel session export", html_path.string()};
    // The limit or a cancel also ends whatever gh started, its whole group.
    options.kill_on_drop = KillOnDrop::Group;
    const TimeLimit time_limit(gist_time_limit, cancel);
    auto completed = run_to_completion(options, {}, &time_limit.token());
    // The token inside `time_limit` fires for the time limit as well as for the caller's cancel,
    // so the caller's own token is asked too. This text is kept for a real timeout; a cancel by
    // the caller falls through and reports the run's own error.
    if (!completed && time_limit.token().is_cancelled() && !(cancel && cancel->is_cancelled()))
        return GistFailed{"gh did not finish within two minutes"};
    if (!completed) {
        // A missing program is recognised by its error text, so this depends on run_to_completion
        // passing on the system's ENOENT text unchanged.
        if (completed.error() == system_error_text(ENOENT)) return GistGhMissing{};
        return GistFailed{completed.error()};
    }
    if (!completed->status.success()) return GistFailed{decoded_trimmed(completed->stderr_text)};
    std::string url = decoded_trimmed(completed->stdout_text);
    if (url.empty()) return GistFailed{"no URL returned"};
    return GistUploaded{std::move(url)};
}

std::optional<std::string> share_viewer_link(const std::optional<std::string>& viewer_base,
                                             std::string_view gist_url) {
    if (!viewer_base || viewer_base->empty()) return std::nullopt;
    while (gist_url.ends_with('/')) gist_url.remove_suffix(1);
    // With "u/abc/" the loop above leaves "u/abc", the slash is at 1 and the segment is "abc", so
    // the link ends in "#abc". An address without a slash is used whole.
    const std::size_t slash = gist_url.rfind('/');
    const std::string_view segment =
        slash == std::string_view::npos ? gist_url : gist_url.substr(slash + 1);
    if (segment.empty()) return std::nullopt;
    return *viewer_base + "#" + std::string(segment);
}

std::string default_share_path(std::string_view short_id) {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
    return (folder / fmt::format("moxel-session-{}.html", short_id)).string();
}

Status write_page_in_shared_folder(const std::filesystem::path& path, std::string_view page) {
    // O_TRUNC is left out because it would empty an existing file before its owner is known;
    // ftruncate does that after the checks below. The mode 0600 applies to a file created here,
    // while an existing one keeps its mode.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fail(system_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(system_error_text(errno));
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return fail(system_error_text(EPERM));
    if (::ftruncate(fd.get(), 0) != 0) return fail(system_error_text(errno));
    return write_fd_fully(fd.get(), page);
}

std::optional<std::string> share_viewer_base() {
    const char* value = std::getenv("MOXEL_SHARE_VIEWER_URL");
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace moxel
