#include "cli/src/manual_pages.h"

#include <string>

#include "config/src/file_ops.h"
#include "platform/src/fs.h"

namespace moxel {

void install_manual_pages(const std::filesystem::path& docs_folder) {
    const std::filesystem::path stamp = docs_folder / ".version";
    // No trimming: a stamp with a trailing line feed is stale.
    const Result<std::string> current = read_file(stamp);
    if (current && *current == manual_pages_stamp) return;

    if (!ensure_dir(docs_folder)) return;
    for (const ManualPage& page : manual_pages()) {
        (void)write_file(docs_folder / page.file, std::string(page.text));  // the rest still go
    }
    (void)write_file(stamp, std::string(manual_pages_stamp));
}

}  // namespace moxel
