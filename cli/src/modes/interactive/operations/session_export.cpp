#include "cli/src/modes/interactive/operations/session_export.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/src/fs.h"
#include "platform/src/system_error_text.h"
#include "platform/src/temporary_file.h"
#include "session/src/export.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

// The source's bytes in a new private file renamed over the target (a link there is replaced, not
// written through); a missing source (nothing recorded yet) or one that is not a regular file
// fails.
Status copy_session_file(const std::filesystem::path& source, const std::filesystem::path& target) {
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) return fail(system_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    auto bytes = read_file(source);
    if (!bytes) return fail(bytes.error());
    auto temporary = TemporaryFile::create_beside(target, 0600);
    if (!temporary) return fail(std::move(temporary.error()));
    if (auto written = temporary->write_and_close(*bytes, true); !written) return written;
    if (!temporary->rename_to(target)) return fail(system_error_text(errno));
    return {};
}

// The same place, or another name of the same file (a hard link).
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (same_path(a, b)) return true;
    struct stat first {
    }, second{};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

Status export_session_file(const SessionFile& session, const std::filesystem::path& target) {
    // Writing onto the session file would replace the conversation by its own export.
    if (is_same_file(target, session.path())) return fail("the target is the session file itself");
    if (target.extension() == ".jsonl") return copy_session_file(session.path(), target);
    // The page holds the whole conversation: private, and never written through a planted link.
    return write_private_file_atomically(target, render_session_html(session));
}

}  // namespace moxel
