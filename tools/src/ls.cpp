/*
 * Lists one folder as text: run_ls first reads the names, then sorts them, and only then looks
 * them up one by one until the limit is reached. Sorting before limiting means that a cut listing
 * shows the first names in order, not whichever the directory returned first. Each name is carried
 * in three forms, for lookup, display and ordering. The joined lines go to listing_result, which
 * applies the byte limit and adds the notices.
 */
#include "tools/src/ls.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "config/src/user_path.h"
#include "platform/src/fs.h"
#include "platform/src/unicode_case.h"
#include "platform/src/utf8.h"
#include "tools/src/listing_result.h"
#include "tools/src/read_only_tool_args.h"
#include "tools/src/truncate.h"

namespace moxel {
namespace {

// The 500 is also written out in the texts of description() and parameters(), so all three must
// change together.
constexpr std::uint64_t kDefaultEntryLimit = 500;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Name {
    std::string raw;       // as the directory holds it
    std::string text;      // written lossily as UTF-8
    std::string sort_key;  // its lower-case form
};

}  // namespace

// run_ls does not call this but compares its stored keys in the same way, so the two must stay in
// step. "B.txt" falls between "a.txt" and "c.txt".
bool compare_ls_entries(std::string_view a, std::string_view b) {
    return to_lower_full(a) < to_lower_full(b);
}

std::string_view LsTool::description() const {
    return "List directory contents. Returns entries sorted alphabetically, with '/' suffix for "
           "directories. "
           "Includes dotfiles. Output is truncated to 500 entries or 50KB (whichever is hit "
           "first).";
}

Json LsTool::parameters() const {
    return read_only_tool_schema(
        {
            {"path", "string", "Directory to list (default: current directory)"},
            {"limit", "number", "Maximum number of entries to return (default: 500)"},
        },
        {});
}

Result<ToolResult> LsTool::execute(const std::string&, const Json& arguments, CancelToken,
                                   const ToolUpdateSink&) const {
    return run_ls(cwd_, arguments);
}

Result<ToolResult> run_ls(const std::filesystem::path& cwd, const Json& arguments) {
    std::string path = text_argument(arguments, "path").value_or(".");
    const std::uint64_t limit = count_argument(arguments, "limit").value_or(kDefaultEntryLimit);

    std::filesystem::path dir = resolve_user_path(cwd, path);
    struct stat info;
    // Follows links, so a link to a folder can be listed. Any failure is reported as not found, a
    // refused permission included.
    if (::stat(dir.c_str(), &info) != 0)
        return fail(fmt::format("Path not found: {}", dir.string()));
    if (!S_ISDIR(info.st_mode)) return fail(fmt::format("Not a directory: {}", dir.string()));

    std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
    if (!listing) return fail(system_error_text(errno));
    std::vector<Name> names;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry) break;  // the end, or an entry that cannot be read: the listing stops there
        std::string_view raw(entry->d_name);
        if (raw == "." || raw == "..") continue;
        Name name;
        name.raw = raw;
        name.text = is_valid_utf8(raw) ? std::string(raw) : decode_utf8_lossy(raw);
        // Worked out once per name, so that the sort does not convert it again for each
        // comparison.
        name.sort_key = to_lower_full(name.text);
        names.push_back(std::move(name));
    }
    listing.reset();
    // Names with equal keys, such as "README" and "readme", stay in the order the directory gave
    // them.
    std::stable_sort(names.begin(), names.end(),
                     [](const Name& a, const Name& b) { return a.sort_key < b.sort_key; });

    std::vector<std::string> lines;
    bool limit_reached = false;
    for (const Name& name : names) {
        // Checked before another name is taken: with a limit of 500, exactly 500 listed names set
        // no flag, but one more does. Dropped entries do not use up the limit.
        if (lines.size() >= limit) {
            limit_reached = true;
            break;
        }
        // Looked up by the name as stored, so that a name that is not UTF-8 is listed (lossily,
        // as find shows it). A link loop is listed as find lists it, as a plain name; a broken
        // link or an entry removed meanwhile is dropped.
        struct stat entry_info;
        if (::stat((dir / name.raw).c_str(), &entry_info) != 0) {
            if (errno == ELOOP) lines.push_back(name.text);
            continue;
        }
        lines.push_back(S_ISDIR(entry_info.st_mode) ? name.text + "/" : name.text);
    }
    // Also the answer when every entry was dropped above, as in a folder that holds only broken
    // links.
    if (lines.empty())
        return ToolResult{{ContentBlock::text("(empty directory)")}, std::nullopt, false};

    // The notice is worded even when the limit was not reached; listing_result uses it only when
    // `reached` is set.
    return listing_result(fmt::format("{}", fmt::join(lines, "\n")),
                          {.reached = limit_reached,
                           .limit = limit,
                           .notice = fmt::format("{} entries limit reached. Use limit={} for more",
                                                 limit, doubled_limit(limit)),
                           .details_key = "entryLimitReached"});
}

}  // namespace moxel
