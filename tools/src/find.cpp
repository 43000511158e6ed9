#include "tools/src/find.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "config/src/user_path.h"
#include "platform/src/glob.h"
#include "platform/src/utf8.h"
#include "platform/src/walker.h"
#include "tools/src/listing_result.h"
#include "tools/src/read_only_tool_args.h"
#include "tools/src/truncate.h"

namespace moxel {
namespace {

constexpr std::uint64_t kDefaultPathLimit = 1000;

struct FindGlob {
    std::string text;
    bool against_name;  // the pattern has no "/": match the last component only
};

FindGlob glob_for_pattern(std::string_view pattern) {
    if (pattern.find('/') == std::string_view::npos) return {std::string(pattern), true};
    while (pattern.starts_with('/')) pattern.remove_prefix(1);
    if (pattern.starts_with("**/") || pattern == "**") return {std::string(pattern), false};
    return {fmt::format("**/{}", pattern), false};
}

// The hits of one worker, their texts one after another in one buffer: a string of its own for
// each of tens of thousands of hits cost an allocation each and made sorting and merging move
// them all.
struct WorkerHits {
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length in `text`

    void add(std::string_view relative, bool is_directory) {
        const std::size_t start = text.size();
        if (is_valid_utf8(relative)) {
            text.append(relative);
        } else {
            text += decode_utf8_lossy(relative);
        }
        if (is_directory && !text.ends_with('/')) text.push_back('/');
        spans.emplace_back(start, text.size() - start);
    }
};

using Hits = std::vector<std::string_view>;

// Below this many hits one sort on the calling thread is quicker than starting threads.
constexpr std::size_t kParallelSortHits = 4096;

// Sorts each worker's hits on a thread of its own and merges them pairwise, the merges of a
// round in parallel too: one sort of every hit on the calling thread was a tenth of a large
// walk, all of it after the workers had finished.
Hits sorted_hits(const std::deque<WorkerHits>& workers) {
    std::vector<Hits> parts;
    std::size_t total = 0;
    for (const WorkerHits& worker : workers) {
        Hits& part = parts.emplace_back();
        part.reserve(worker.spans.size());
        for (auto [offset, length] : worker.spans)
            part.push_back(std::string_view(worker.text).substr(offset, length));
        total += part.size();
    }
    if (total < kParallelSortHits) {
        Hits all;
        all.reserve(total);
        for (const Hits& part : parts) all.insert(all.end(), part.begin(), part.end());
        std::sort(all.begin(), all.end());
        return all;
    }
    {
        std::vector<std::jthread> sorters;
        for (Hits& part : parts)
            sorters.emplace_back([&part] { std::sort(part.begin(), part.end()); });
    }
    while (parts.size() > 1) {
        std::vector<Hits> merged((parts.size() + 1) / 2);
        {
            std::vector<std::jthread> mergers;
            for (std::size_t i = 0; i < merged.size(); ++i) {
                mergers.emplace_back([&parts, &merged, i] {
                    if (2 * i + 1 == parts.size()) {
                        merged[i] = std::move(parts[2 * i]);
                        return;
                    }
                    const Hits& first = parts[2 * i];
                    const Hits& second = parts[2 * i + 1];
                    merged[i].reserve(first.size() + second.size());
                    std::merge(first.begin(), first.end(), second.begin(), second.end(),
                               std::back_inserter(merged[i]));
                });
            }
        }
        parts = std::move(merged);
    }
    return parts.empty() ? Hits() : std::move(parts.front());
}

}  // namespace

std::string_view FindTool::description() const {
    return "Search for files by glob pattern. Returns matching file paths relative to the search "
           "directory. "
           "Respects .gitignore. Output is truncated to 1000 results or 50KB (whichever is hit "
           "first).";
}

Json FindTool::parameters() const {
    return read_only_tool_schema(
        {
            {"pattern", "string",
             "Glob pattern to match files, e.g. '*.ts', '**/*.json', or 'src/**/*.spec.ts'"},
            {"path", "string", "Directory to search in (default: current directory)"},
            {"limit", "number", "Maximum number of results (default: 1000)"},
        },
        {"pattern"});
}

Result<ToolResult> FindTool::execute(const std::string&, const Json& arguments, CancelToken,
                                     const ToolUpdateSink&) const {
    return run_find(cwd_, arguments);
}

Result<ToolResult> run_find(const std::filesystem::path& cwd, const Json& arguments) {
    auto pattern = text_argument(arguments, "pattern");
    if (!pattern) return fail("missing pattern");
    std::string path = text_argument(arguments, "path").value_or(".");
    const std::uint64_t limit = count_argument(arguments, "limit").value_or(kDefaultPathLimit);

    std::filesystem::path root = resolve_user_path(cwd, path);
    struct stat info;
    if (::stat(root.c_str(), &info) != 0)
        return fail(fmt::format("Path not found: {}", root.string()));

    FindGlob find_glob = glob_for_pattern(*pattern);
    auto glob = Glob::compile(
        find_glob.text, {.literal_separator = !find_glob.against_name, .backslash_escape = true});
    if (!glob) return fail(fmt::format("invalid glob: {}", glob.error()));

    // Each worker keeps its own hits (a deque keeps them in place as workers are added); they
    // are put together once the walk is over.
    std::deque<WorkerHits> per_worker;
    walk_parallel(root, {}, [&] {
        WorkerHits* hits = &per_worker.emplace_back();
        return [&, hits](const WalkEntry& entry) {
            std::string_view relative = entry.relative_path();
            if (relative.empty()) return WalkControl::proceed;  // the root itself
            if (find_glob.against_name) {
                std::string_view name = relative.substr(relative.rfind('/') + 1);
                if (!glob->matches(name)) return WalkControl::proceed;
            } else if (!glob->matches(relative)) {
                return WalkControl::proceed;
            }
            hits->add(relative, entry.is_directory());
            return WalkControl::proceed;
        };
    });
    Hits hits = sorted_hits(per_worker);

    const std::uint64_t count = hits.size();
    if (count == 0)
        return ToolResult{
            {ContentBlock::text("No files found matching pattern")}, std::nullopt, false};
    const bool limit_reached = count >= limit;
    if (limit_reached) hits.resize(static_cast<std::size_t>(limit));

    // Joined by hand into one reserved string: formatting a join of tens of thousands of paths
    // was a tenth of a large walk.
    std::size_t listing_size = hits.size();
    for (std::string_view hit : hits) listing_size += hit.size();
    std::string listing;
    listing.reserve(listing_size);
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (i > 0) listing.push_back('\n');
        listing += hits[i];
    }
    return listing_result(
        listing,
        {.reached = limit_reached,
         .limit = limit,
         .notice = fmt::format("{} results limit reached. Use limit={} for more, or refine pattern",
                               limit, doubled_limit(limit)),
         .details_key = "resultLimitReached"});
}

}  // namespace moxel
