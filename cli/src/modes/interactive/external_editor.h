#pragma once
// ctrl+g: the prompt is edited in the user's own editor program, which gets the terminal to
// itself. Its file lives in a folder made for it alone (mode 0700, random name, in the temporary
// folder), is created new there (mode 0600, never through a link) and is removed with its folder
// afterwards, so no other user can read, plant or swap it.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/result.h"
#include "platform/src/unique_fd.h"

namespace moxel {

class EditorFile {
  public:
    // The folder and the file holding `text`.
    static Result<EditorFile> create(std::string_view text);
    EditorFile(EditorFile&& other) noexcept;
    EditorFile& operator=(EditorFile&&) = delete;
    ~EditorFile();  // removes the file and its folder, with whatever the editor left there

    const std::filesystem::path& path() const { return path_; }
    // The text as the editor left it, without one trailing line break.
    Result<std::string> read_back() const;

  private:
    EditorFile() = default;
    std::filesystem::path folder_;
    std::filesystem::path path_;
    UniqueFd folder_fd_;
};

// $VISUAL when set and not empty, else $EDITOR likewise, else "vi"; the value is the program
// itself (not split at blanks).
std::string external_editor_program();

// Runs `program` with `file` as its only argument, in a process group of its own that owns the
// `terminal` until it ends; the terminal then goes back to our group. A ctrl+z in the program
// stops us too (the shell shows one stopped job); `fg` continues both. True when the program
// started and exited with status 0.
bool run_in_terminal_foreground(const std::string& program, const std::filesystem::path& file,
                                int terminal);

}  // namespace moxel
