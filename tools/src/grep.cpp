/*
 * Searches files under a path for a pattern and returns the matching lines, with context, as one
 * text. The arguments are checked and the patterns compiled before a parallel walk starts; every
 * worker then searches with its own searcher and fills its own result list, so only a failure
 * needs a lock. After the walk the lists are merged and sorted by path, which makes the output
 * order independent of how files were shared among workers. Rows are written until the match limit
 * stops them, then the text is cut to size and notices are added.
 */
#include "tools/src/grep.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/src/user_path.h"
#include "platform/src/glob.h"
#include "platform/src/regex.h"
#include "platform/src/walker.h"
#include "tools/src/line_searcher.h"
#include "tools/src/read_only_tool_args.h"
#include "tools/src/required_literal.h"
#include "tools/src/truncate.h"

namespace moxel {
namespace {

// The tool description and the parameter schema repeat this number as plain text, so all three
// must change together.
constexpr std::uint64_t kDefaultLimit = 100;

struct FileResult {
    std::string display_path;
    std::vector<LineEntry> entries;
};

// The files with entries that one worker found, in no order. Only the first `limit` matches in
// path order reach the output, with the context lines before the match that stops it, so once
// the files hold twice the matches needed they are sorted and those that sort after the
// (limit + 1)-th match are dropped: memory stays bounded however many files match, and no
// worker waits for another.
class WorkerResults {
  public:
    struct Kept {
        FileResult file;
        // Counts match entries only, while the file's entries may also hold context lines.
        std::uint64_t matches = 0;
    };

    explicit WorkerResults(std::uint64_t needed) : needed_(needed) {}

    void add(FileResult result) {
        // A path equal to the cutoff still passes; only those sorting after it are refused.
        if (cutoff_ && result.display_path > *cutoff_) return;
        auto matches = static_cast<std::uint64_t>(
            std::count_if(result.entries.begin(), result.entries.end(),
                          [](const LineEntry& entry) { return entry.is_match; }));
        files_.push_back(Kept{std::move(result), matches});
        matches_ += matches;
        // Tests for twice the needed matches without computing the double, which could overflow
        // for a huge limit. With a limit of 100, needed_ is 101 and trimming starts at 202
        // matches.
        if (matches_ >= needed_ && matches_ - needed_ >= needed_) trim();
    }

    // Moves this worker's files onto the end of `all`.
    void take(std::vector<Kept>& all) {
        std::move(files_.begin(), files_.end(), std::back_inserter(all));
        files_.clear();
        matches_ = 0;
    }

    // Sorts `files` by display path, byte by byte, and drops the files after the (needed)-th
    // match; returns the matches left.
    static std::uint64_t sort_and_trim(std::vector<Kept>& files, std::uint64_t needed) {
        std::sort(files.begin(), files.end(), [](const Kept& a, const Kept& b) {
            return a.file.display_path < b.file.display_path;
        });
        // Files are kept whole, so the total may exceed what is needed: with 101 needed and files
        // of 60, 50 and 30 matches, the first two stay and 110 is returned.
        std::uint64_t total = 0;
        std::size_t kept = 0;
        while (kept < files.size() && total < needed) total += files[kept++].matches;
        files.erase(files.begin() + static_cast<std::ptrdiff_t>(kept), files.end());
        return total;
    }

  private:
    void trim() {
        matches_ = sort_and_trim(files_, needed_);
        // There is a last file to read here because add has just stored one and needed_ is above
        // zero, so sorting and trimming keeps at least one.
        cutoff_ = files_.back().file.display_path;
    }

    const std::uint64_t needed_;
    std::vector<Kept> files_;
    std::uint64_t matches_ = 0;
    std::optional<std::string> cutoff_;  // files sorting after it cannot reach the output
};

// What the workers share: one result list each, and the first failure.
class GrepResults {
  public:
    // One match more than the limit is kept, because output stops at that match and not before the
    // context lines ahead of it. The largest value is left as it is, since adding one would wrap
    // to zero and trimming would then drop every file.
    explicit GrepResults(std::uint64_t limit) : needed_(limit == UINT64_MAX ? limit : limit + 1) {}

    // Called on the walk's calling thread, once per worker, before the walk starts.
    WorkerResults& add_worker() {
        // Each list is allocated separately, so the reference handed out stays valid when the
        // vector grows for later workers.
        return *workers_.emplace_back(std::make_unique<WorkerResults>(needed_));
    }

    void record_failure(std::string failure) {
        std::lock_guard lock(mutex_);
        // Several workers may fail before the walk ends; the first message stored is the one
        // reported.
        if (!failure_) failure_ = std::move(failure);
    }

    std::optional<std::string> failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    // The kept file results of every worker, sorted by display path byte by byte; called after
    // the walk.
    std::vector<FileResult> take_sorted() {
        std::vector<WorkerResults::Kept> all;
        for (auto& worker : workers_) worker->take(all);
        // Trims again across workers. Nothing needed was lost earlier, since a worker drops a file
        // only when its own files sorting before it already hold enough matches.
        WorkerResults::sort_and_trim(all, needed_);
        std::vector<FileResult> sorted;
        sorted.reserve(all.size());
        for (WorkerResults::Kept& kept : all) sorted.push_back(std::move(kept.file));
        return sorted;
    }

  private:
    const std::uint64_t needed_;
    std::vector<std::unique_ptr<WorkerResults>> workers_;
    std::mutex mutex_;  // guards failure_
    std::optional<std::string> failure_;
};

bool is_searchable_file(const WalkEntry& entry) {
    if (entry.kind == EntryKind::file) return true;
    if (entry.kind != EntryKind::symlink) return false;
    struct stat info;
    // stat follows the link, so a link to a regular file is searched, while a broken link or one
    // to a folder or device is skipped.
    return ::stat(std::string(entry.path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string escape_literal_pattern(std::string_view pattern) {
    std::string escaped;
    escaped.reserve(pattern.size() * 2);
    for (char c : pattern) {
        // Puts a backslash before each character listed here, so "a.b" becomes "a\.b" and the dot
        // matches only a dot.
        if (std::string_view("\\.+*?()|[]{}^$#&-~").find(c) != std::string_view::npos)
            escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::string_view GrepTool::description() const {
    return "Search file contents for a pattern. Returns matching lines with file paths and line "
           "numbers. "
           "Respects .gitignore. Output is truncated to 100 matches or 50KB (whichever is hit "
           "first). "
           "Long lines are truncated to 500 chars.";
}

Json GrepTool::parameters() const {
    return read_only_tool_schema(
        {
            {"pattern", "string", "Search pattern (regex or literal string)"},
            {"path", "string", "Directory or file to search (default: current directory)"},
            {"glob", "string", "Filter files by glob pattern, e.g. '*.ts' or '**/*.spec.ts'"},
            {"ignoreCase", "boolean", "Case-insensitive search (default: false)"},
            {"literal", "boolean",
             "Treat pattern as literal string instead of regex (default: false)"},
            {"context", "number",
             "Number of lines to show before and after each match (default: 0)"},
            {"limit", "number", "Maximum number of matches to return (default: 100)"},
        },
        {"pattern"});
}

// The call id, cancel token and update sink are ignored: a search runs until its walk ends and
// reports no progress.
Result<ToolResult> GrepTool::execute(const std::string&, const Json& arguments, CancelToken,
                                     const ToolUpdateSink&) const {
    return run_grep(cwd_, arguments);
}

Result<ToolResult> run_grep(const std::filesystem::path& cwd, const Json& arguments) {
    auto pattern = text_argument(arguments, "pattern");
    if (!pattern) return fail("missing pattern");
    std::string path = text_argument(arguments, "path").value_or(".");
    std::optional<std::string> glob_text = text_argument(arguments, "glob");
    const bool ignore_case = flag_argument(arguments, "ignoreCase");
    const bool literal = flag_argument(arguments, "literal");
    const std::uint64_t context = count_argument(arguments, "context").value_or(0);
    // A limit of 0 is raised to 1, which also keeps the number of needed matches above zero for
    // the trimming.
    const std::uint64_t limit =
        std::max<std::uint64_t>(count_argument(arguments, "limit").value_or(kDefaultLimit), 1);

    std::filesystem::path root = resolve_user_path(cwd, path);
    struct stat info;
    // Follows links, so a root that is a link is judged by its target in the type check below.
    if (::stat(root.c_str(), &info) != 0)
        return fail(fmt::format("Path not found: {}", root.string()));
    // A FIFO or a device named on its own is never searched; saying nothing matched would hide
    // that.
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
        return fail(fmt::format("Not a regular file or directory: {}", root.string()));

    RegexOptions options;
    options.caseless = ignore_case;
    options.multiline = true;  // lines are also searched many at a time
    auto regex = Regex::compile(literal ? escape_literal_pattern(*pattern) : *pattern, options);
    if (!regex) return fail(fmt::format("invalid pattern: {}", regex.error()));

    // Case-folded text could differ in bytes from the pattern's; a literal run is only sought in
    // case-sensitive searches.
    std::string required;
    // A literal pattern is used here unescaped, because this run is compared with file text and
    // not compiled: for "a.b" the regex gets "a\.b" and this stays "a.b".
    if (!ignore_case) required = literal ? *pattern : required_literal(*pattern);
    if (required.find('\n') != std::string::npos) required.clear();

    std::optional<Glob> glob;
    if (glob_text) {
        auto compiled = Glob::compile(*glob_text);
        if (!compiled) return fail(fmt::format("invalid glob: {}", compiled.error()));
        glob = std::move(*compiled);
    }

    auto results = std::make_shared<GrepResults>(limit);
    // Clamped before the cast, because where size_t is narrower than 64 bits a huge context would
    // otherwise wrap to a small one.
    const std::size_t context_lines =
        static_cast<std::size_t>(std::min<std::uint64_t>(context, SIZE_MAX));
    // The outer lambda runs once per worker and creates that worker's searcher, entry buffer and
    // result list; the inner one runs for each entry and reuses them. What it captures by
    // reference lives in this function, so the walk must be finished before the function returns.
    walk_parallel(root, {}, [&] {
        auto searcher = std::make_shared<LineSearcher>(*regex, context_lines, limit, required);
        auto entries = std::make_shared<std::vector<LineEntry>>();
        WorkerResults* found = &results->add_worker();
        return [&, searcher, entries, found](const WalkEntry& entry) {
            if (!is_searchable_file(entry)) return WalkControl::proceed;
            // The glob is tested against the path as the walker gives it, not against the display
            // path that appears in the output.
            if (glob && !glob->matches(entry.path)) return WalkControl::proceed;
            // Opened from its folder when the walker has it open: a shorter lookup.
            auto searched = entry.directory_fd >= 0
                                ? searcher->search_file(entry.path.data() + entry.name_start,
                                                        *entries, entry.directory_fd)
                                : searcher->search_file(entry.path.data(), *entries);
            std::string_view file = entry.path;
            if (!searched) {
                results->record_failure(
                    fmt::format("pattern stopped by the regular-expression engine's limits while "
                                "searching {} ({}); "
                                "simplify the pattern",
                                relative_display_path(cwd, file), searched.error()));
                return WalkControl::quit;
            }
            if (entries->empty()) return WalkControl::proceed;
            FileResult result{relative_display_path(cwd, file), std::move(*entries)};
            // The buffer serves the worker's next file too, so it is emptied after its contents
            // have moved into the result.
            entries->clear();
            found->add(std::move(result));
            return WalkControl::proceed;
        };
    });
    // One failed file fails the whole search, even if other files had matches, so a partial list
    // is never presented as complete.
    if (auto failure = results->failure()) return fail(*failure);

    std::vector<FileResult> files = results->take_sorted();

    std::string output;
    std::uint64_t counted = 0;
    bool any_line = false;
    bool lines_truncated = false;
    bool stopped = false;
    for (const FileResult& file : files) {
        for (const LineEntry& entry : file.entries) {
            if (entry.is_match) {
                if (counted >= limit) {
                    stopped = true;
                    break;
                }
                ++counted;
            }
            if (any_line) output.push_back('\n');
            any_line = true;
            // Colons mark a match and hyphens a context line, as in "a.txt:6:text" and
            // "a.txt-7-text".
            fmt::format_to(std::back_inserter(output), "{}{}{}{}{}", file.display_path,
                           entry.is_match ? ':' : '-', entry.number, entry.is_match ? ':' : '-',
                           entry.text);
            lines_truncated = lines_truncated || entry.shortened;
        }
        if (stopped) break;
    }
    if (!any_line) return ToolResult{{ContentBlock::text("No matches found")}, std::nullopt, false};

    HeadTruncation cut = truncate_head(output, MAX_OUTPUT_LINES);
    // The loop never counts past the limit, so this means equality, and it holds as well when
    // there were exactly that many matches.
    const bool limit_reached = counted >= limit;
    std::vector<std::string> notices;
    if (limit_reached) {
        notices.push_back(
            fmt::format("{} matches limit reached. Use limit={} for more, or refine pattern", limit,
                        doubled_limit(limit)));
    }
    if (cut.truncation.truncated)
        notices.push_back(fmt::format("{} limit reached", format_size(MAX_OUTPUT_BYTES)));
    if (lines_truncated) {
        notices.push_back(fmt::format(
            "Some lines truncated to {} chars. Use read tool to see full lines", MAX_LINE_CHARS));
    }
    // Only the content is moved out; the truncation record in cut is still read below. Notices are
    // added after the cut, so they cannot be cut off themselves.
    std::string text = std::move(cut.content);
    if (!notices.empty()) text += fmt::format("\n\n[{}]", fmt::join(notices, ". "));

    Json details = Json::object();
    if (limit_reached) details["matchLimitReached"] = limit;
    if (cut.truncation.truncated) details["truncation"] = truncation_to_value(cut.truncation);
    if (lines_truncated) details["linesTruncated"] = true;
    std::optional<Json> kept_details;
    // Details are attached only if at least one limit took effect; otherwise the result carries
    // none instead of an empty object.
    if (!details.empty()) kept_details = std::move(details);
    return ToolResult{{ContentBlock::text(text)}, std::move(kept_details), false};
}

}  // namespace moxel
