/*
 * Lists a folder in a repeatable order and answers file-type questions, with file system errors
 * taken as error codes instead of exceptions. An unreadable folder thus becomes an empty list and
 * a vanished file a plain "no".
 */
#include "skills/src/sorted_dir_entries.h"

#include <algorithm>
#include <system_error>

namespace moxel {

namespace fs = std::filesystem;

std::vector<fs::directory_entry> sorted_dir_entries(const fs::path& dir) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator it(dir, error);
    if (error) return entries;
    // A range-for would advance with ++, which can throw. If a step fails, the entries read so far
    // are still sorted and returned.
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Bytes are compared without regard to locale, so "B.md" comes before "a.md".
        return a.path().filename().native() < b.path().filename().native();
    });
    return entries;
}

bool is_regular_file_quiet(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool is_directory_quiet(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool is_regular_file_quiet(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_regular_file(error);
}

bool is_directory_quiet(const fs::directory_entry& entry) {
    std::error_code error;
    return entry.is_directory(error);
}

}  // namespace moxel
