/*
 * Lends the prompt to an editor program and takes the result back. EditorFile::create writes the
 * text to a new file, run_in_terminal_foreground runs the program on its path, and read_back
 * fetches what was saved. The EditorFile has to outlive both later steps, because its destructor
 * removes the folder. While the program runs, the terminal passes between our process group and
 * the child's at each stop, continue and end.
 */
#include "cli/src/modes/interactive/external_editor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "cli/src/modes/interactive/terminal_signals.h"
#include "platform/src/process.h"
#include "platform/src/random_bytes.h"
#include "platform/src/system_error_text.h"
#include "platform/src/write_fd_fully.h"

namespace moxel {
namespace {

// An empty TMPDIR counts as unset.
std::filesystem::path temporary_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

// Each random byte picks one of the 36 digits by its remainder: byte 40 gives 40 % 36 = 4, the
// character '4'.
std::string random_name() {
    constexpr std::string_view digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[12];
    fill_random_bytes(bytes, sizeof bytes);
    std::string name = "moxel-editor-";
    for (unsigned char byte : bytes) name += digits[byte % digits.size()];
    return name + ".md";
}

std::optional<std::string> non_empty_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

Result<EditorFile> EditorFile::create(std::string_view text) {
    EditorFile file;
    std::string folder = (temporary_folder() / "moxel-editor-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700 under a name nobody could plant beforehand.
    if (!::mkdtemp(folder.data())) return fail(system_error_text(errno));
    // Set as soon as the folder exists: from here on, each failing return destroys `file`, whose
    // destructor removes the folder.
    file.folder_ = folder;
    // The file is created and read back relative to this descriptor, so both steps stay in this
    // folder even if its path comes to name another one.
    file.folder_fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.folder_fd_) return fail(system_error_text(errno));
    const std::string name = random_name();
    UniqueFd fd(::openat(file.folder_fd_.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) return fail(system_error_text(errno));
    file.path_ = file.folder_ / name;
    if (auto written = write_fd_fully(fd.get(), text); !written) return fail(written.error());
    return file;
}

// The exchange leaves the source's folder_ empty. Otherwise the destructor of the moved-from
// object would delete the folder that the new owner still uses.
EditorFile::EditorFile(EditorFile&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      path_(std::exchange(other.path_, {})),
      folder_fd_(std::move(other.folder_fd_)) {}

EditorFile::~EditorFile() {
    if (folder_.empty()) return;
    // Editors leave swap and backup files beside the file; links among them are not followed.
    std::error_code ignored;
    // With an error code, a failed removal is dropped instead of thrown out of the destructor.
    std::filesystem::remove_all(folder_, ignored);
}

Result<std::string> EditorFile::read_back() const {
    // By name again: many editors save by writing a new file and renaming it over the old one.
    UniqueFd fd(::openat(folder_fd_.get(), path_.filename().c_str(),
                         O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fail(system_error_text(errno));
    std::string text;
    char buffer[16384];
    while (true) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail(system_error_text(errno));
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    // Only one line break goes: "a\n\n" comes back as "a\n".
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

std::string external_editor_program() {
    if (auto visual = non_empty_variable("VISUAL")) return *visual;
    if (auto editor = non_empty_variable("EDITOR")) return *editor;
    return "vi";
}

bool run_in_terminal_foreground(const std::string& program, const std::filesystem::path& file,
                                int terminal) {
    SpawnOptions options;
    options.program = program;
    options.args = {file.string()};
    options.stdin_mode = StdioMode::Inherit;
    options.stdout_mode = StdioMode::Inherit;
    options.stderr_mode = StdioMode::Inherit;
    options.terminal = TerminalAccess::Shared;
    options.foreground_terminal = terminal;
    options.kill_on_drop = KillOnDrop::Group;
    // Taken before the spawn: this is the group that gets the terminal back on every way out.
    const pid_t own_group = ::getpgrp();
    auto child = ChildProcess::spawn(options);
    if (!child) {
        // The terminal may already belong to the child that failed to start the program.
        give_terminal_to(terminal, own_group);
        return false;
    }
    while (true) {
        auto status = child->wait_for_end_or_stop();
        if (status && status->stop_signal()) {
            // The user put the program aside: so are we, as one job for the shell.
            give_terminal_to(terminal, own_group);
            stop_until_continued();
            // The terminal goes over before SIGCONT; a program that woke in the background would
            // be stopped again as soon as it read from the terminal.
            give_terminal_to(terminal, child->pid());
            ::killpg(child->pid(), SIGCONT);
            continue;
        }
        // Reached on a normal exit, on death by a signal and when the wait itself fails; the last
        // two return false.
        give_terminal_to(terminal, own_group);
        return status && status->success();
    }
}

}  // namespace moxel
