#include "cli/src/modes/interactive/overlays/session_picker/session_picker.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include "platform/src/fs.h"
#include "platform/src/parallel_for.h"
#include "platform/src/process.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"
#include "session/src/session_paths.h"

namespace moxel {
namespace {

// This folder's list, or every folder's (`all`), which is empty until it has been read.
const std::vector<SessionSummary>& list_of(const SessionPicker& picker, bool all) {
    static const std::vector<SessionSummary> not_read_yet;
    if (all) return picker.all_sessions ? *picker.all_sessions : not_read_yet;
    return picker.sessions;
}

SessionListCache& cache_of(const SessionPicker& picker, bool all) {
    return all ? picker.all_cache : picker.sessions_cache;
}

// The list of the scope shown, and what its searches have worked out.
const std::vector<SessionSummary>& source_list(const SessionPicker& picker) {
    return list_of(picker, picker.show_all);
}
SessionListCache& source_cache(const SessionPicker& picker) {
    return cache_of(picker, picker.show_all);
}

// Whether the query searches the sessions' texts, which its first search reads.
bool query_reads_texts(const SessionPicker& picker) {
    const std::string_view query = trim_unicode_space(picker.query);
    return !query.empty() && parse_search_query(query).kind != SearchQuery::Kind::NoMatch;
}

bool is_named(const SessionSummary& summary) {
    return summary.name && !trim_unicode_space(*summary.name).empty();
}

constexpr std::size_t remembered_queries = 16;
constexpr std::size_t most_readers = 8;

bool has_all_texts(const std::vector<SessionSummary>& list, const SessionListCache& cache) {
    return cache.texts.size() == list.size() &&
           std::all_of(cache.texts.begin(), cache.texts.end(),
                       [](const auto& text) { return text.has_value(); });
}

// The search texts of every session of the list, read on several threads (the first search reads
// every session file whole); a stopped read leaves the rest empty.
std::vector<SessionSearchText> read_search_texts(const std::vector<SessionSummary>& list,
                                                 const std::stop_token& stop) {
    std::vector<SessionSearchText> texts(list.size());
    for_each_index_in_parallel(list.size(), threads_for(list.size(), 1, most_readers),
                               [&](std::size_t at) {
                                   if (!stop.stop_requested())
                                       texts[at] = load_session_search_text(list[at]);
                               });
    return texts;
}

// Whether every session that matches `longer` also matches `shorter`, its beginning: true for
// words (a longer word or one more word only narrows), not for quotes or patterns, nor with a
// capital sigma (whose lower case depends on the letter after it).
bool narrows(std::string_view shorter, std::string_view longer) {
    return longer.starts_with(shorter) && !longer.starts_with("re:") &&
           longer.find('"') == std::string_view::npos &&
           longer.find("\u03a3") == std::string_view::npos;
}

// The matches of the trimmed query over the whole list, worked out once per query; a query that
// extends a remembered one searches only that one's matches.
const std::vector<std::pair<std::size_t, double>>& matches_for(
    const std::vector<SessionSummary>& list, SessionListCache& cache, const std::string& query) {
    for (const auto& remembered : cache.recent)
        if (remembered.query == query) return remembered.matches;
    const QueryMatches* base = nullptr;
    for (const auto& remembered : cache.recent)
        if (narrows(remembered.query, query) &&
            (!base || remembered.query.size() > base->query.size()))
            base = &remembered;
    std::vector<std::size_t> candidates;
    if (base) {
        for (const auto& match : base->matches) candidates.push_back(match.first);
    } else {
        for (std::size_t i = 0; i < list.size(); ++i) candidates.push_back(i);
    }

    const SearchQuery parsed = parse_search_query(query);
    QueryMatches found{query, {}};
    if (parsed.kind != SearchQuery::Kind::NoMatch) {
        // The texts are read on the picker's reader: until they are there, nothing matches yet,
        // and nothing is remembered.
        static const std::vector<std::pair<std::size_t, double>> none_yet;
        if (!has_all_texts(list, cache)) return none_yet;
        for (std::size_t i : candidates)
            if (auto score = session_match_score(*cache.texts[i], parsed))
                found.matches.emplace_back(i, *score);
    }
    if (cache.recent.size() == remembered_queries) cache.recent.erase(cache.recent.begin());
    cache.recent.push_back(std::move(found));
    return cache.recent.back().matches;
}

void fill_path_keys(const std::vector<SessionSummary>& list, SessionListCache& cache) {
    if (cache.path_keys.size() == list.size()) return;
    cache.path_keys.clear();
    cache.parent_keys.clear();
    for (const auto& summary : list) {
        cache.path_keys.push_back(comparable_path(summary.path));
        cache.parent_keys.push_back(summary.parent_session
                                        ? std::optional(comparable_path(*summary.parent_session))
                                        : std::nullopt);
    }
}

// Forked sessions under the sessions they came from, each level newest first. Built with an
// explicit stack; a parent link that loops back is cut where the loop is first met.
SessionRows threaded_rows(const std::vector<SessionSummary>& list, SessionListCache& cache,
                          const std::vector<std::size_t>& kept) {
    fill_path_keys(list, cache);
    std::unordered_map<std::string_view, std::size_t> by_key;
    for (std::size_t index : kept) by_key.emplace(cache.path_keys[index], index);
    auto newer = [&](std::size_t a, std::size_t b) { return list[a].modified > list[b].modified; };
    std::unordered_map<std::size_t, std::vector<std::size_t>> children;
    std::vector<std::size_t> roots;
    for (std::size_t index : kept) {
        const auto& parent = cache.parent_keys[index];
        auto found = parent ? by_key.find(*parent) : by_key.end();
        if (found == by_key.end() || found->second == index) {
            roots.push_back(index);
        } else {
            children[found->second].push_back(index);
        }
    }
    // Sessions that only a loop of parent links reaches become top-level rows.
    std::unordered_map<std::size_t, bool> reached;
    auto reach_from = [&](std::size_t root) {
        std::vector<std::size_t> stack{root};
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            stack.pop_back();
            if (reached[at]) continue;
            reached[at] = true;
            if (auto found = children.find(at); found != children.end())
                for (std::size_t child : found->second) stack.push_back(child);
        }
    };
    for (std::size_t root : roots) reach_from(root);
    for (std::size_t index : kept) {
        if (reached[index]) continue;
        roots.push_back(index);
        reach_from(index);
    }
    std::stable_sort(roots.begin(), roots.end(), newer);
    for (auto& [parent, list_of_children] : children)
        std::stable_sort(list_of_children.begin(), list_of_children.end(), newer);

    SessionRows rows;
    struct Pending {
        std::size_t index;
        SessionRow row;
    };
    std::vector<Pending> stack;
    for (std::size_t i = roots.size(); i-- > 0;)
        stack.push_back({roots[i], {&list[roots[i]], 0, no_gutter, i + 1 == roots.size()}});
    std::unordered_map<std::size_t, bool> emitted;
    while (!stack.empty()) {
        Pending top = std::move(stack.back());
        stack.pop_back();
        if (emitted[top.index]) continue;
        emitted[top.index] = true;
        rows.rows.push_back(top.row);
        const SessionRow& row = rows.rows.back();
        auto found = children.find(top.index);
        if (found == children.end()) continue;
        const auto& kids = found->second;
        // The children's gutters: the row's, and a column for the row's own level.
        const std::size_t gutters =
            rows.gutter_links.add({row.depth, row.depth > 0 && !row.is_last}, row.gutters);
        for (std::size_t i = kids.size(); i-- > 0;)
            stack.push_back(
                {kids[i], {&list[kids[i]], row.depth + 1, gutters, i + 1 == kids.size()}});
    }
    return rows;
}

std::string first_line(std::string_view text) {
    return std::string(trim_unicode_space(text.substr(0, text.find('\n'))));
}

}  // namespace

SessionRows session_picker_rows(const SessionPicker& picker) {
    const std::vector<SessionSummary>& list = source_list(picker);
    SessionListCache& cache = source_cache(picker);
    const std::string query(trim_unicode_space(picker.query));
    auto kept_by_name = [&](std::size_t index) {
        return !picker.named_only || is_named(list[index]);
    };

    SessionRows rows;
    if (query.empty()) {
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < list.size(); ++i)
            if (kept_by_name(i)) kept.push_back(i);
        if (picker.sort == SessionSort::Threaded) return threaded_rows(list, cache, kept);
        for (std::size_t index : kept) rows.rows.push_back({&list[index], 0, no_gutter, true});
        return rows;
    }
    std::vector<std::pair<std::size_t, double>> found;
    for (const auto& match : matches_for(list, cache, query))
        if (kept_by_name(match.first)) found.push_back(match);
    if (picker.sort == SessionSort::Fuzzy) {
        std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
            if (a.second != b.second) return a.second < b.second;
            return list[a.first].modified > list[b.first].modified;
        });
    }
    for (const auto& [index, score] : found)
        rows.rows.push_back({&list[index], 0, no_gutter, true});
    return rows;
}

std::optional<std::filesystem::path> session_picker_selected_path(const SessionPicker& picker) {
    const auto rows = session_picker_rows(picker).rows;
    if (rows.empty()) return std::nullopt;
    return rows[std::min(picker.selected, rows.size() - 1)].summary->path;
}

namespace {

// Reads this folder's list, or every folder's (`all`).
SessionReadTicket start_list_read(SessionPicker& picker, bool all, SessionPickerReader& reader,
                                  std::shared_ptr<const WakeFd> wake) {
    return reader.start(
        [all, root = picker.sessions_root, base = picker.base_dir,
         cwd = picker.cwd](std::stop_token stop) -> SessionReadAnswer {
            return SessionListAnswer{all ? summarize_all_sessions(root, stop)
                                         : summarize_cwd_sessions(base, cwd, stop)};
        },
        std::move(wake));
}

void clamp_selection(SessionPicker& picker) {
    const std::size_t count = session_picker_rows(picker).rows.size();
    picker.selected = count == 0 ? 0 : std::min(picker.selected, count - 1);
}

// What one read brought, when the picker still waits for it.
bool adopt_answer(SessionPicker& picker, TaggedSessionAnswer& tagged) {
    auto waits_for = [&](const std::optional<SessionReadTicket>& ticket) {
        return ticket && ticket->id() == tagged.id;
    };
    for (const bool all : {false, true}) {
        auto& list_read = all ? picker.all_read : picker.sessions_read;
        SessionListCache& cache = cache_of(picker, all);
        if (waits_for(list_read)) {
            list_read.reset();
            auto* answer =
                tagged.answer ? std::get_if<SessionListAnswer>(&*tagged.answer) : nullptr;
            if (!answer) return false;  // a failed read keeps the list it had
            if (all) {
                picker.all_sessions = std::move(answer->sessions);
            } else {
                picker.sessions = std::move(answer->sessions);
            }
            cache = {};
            clamp_selection(picker);
            return true;
        }
        if (waits_for(cache.texts_read)) {
            cache.texts_read.reset();
            const std::size_t count = list_of(picker, all).size();
            auto* answer =
                tagged.answer ? std::get_if<SearchTextsAnswer>(&*tagged.answer) : nullptr;
            // Files that cannot be read search as empty texts, and so does a failed read.
            cache.texts.assign(count, SessionSearchText{});
            if (answer && answer->texts.size() == count)
                for (std::size_t i = 0; i < count; ++i)
                    cache.texts[i] = std::move(answer->texts[i]);
            cache.recent.clear();
            clamp_selection(picker);
            return true;
        }
    }
    return false;
}

// A search that needs the texts of the list shown starts their read.
void start_texts_read(SessionPicker& picker, SessionPickerReader& reader,
                      const std::shared_ptr<const WakeFd>& wake) {
    if (picker.show_all && !picker.all_sessions) return;  // the list itself is not there yet
    const std::vector<SessionSummary>& list = source_list(picker);
    SessionListCache& cache = source_cache(picker);
    if (cache.texts_read || has_all_texts(list, cache) || !query_reads_texts(picker)) return;
    cache.texts_read = reader.start(
        [list](std::stop_token stop) -> SessionReadAnswer {
            return SearchTextsAnswer{read_search_texts(list, stop)};
        },
        wake);
}

}  // namespace

bool session_picker_loading(const SessionPicker& picker) {
    if (picker.show_all ? !picker.all_sessions : picker.sessions_read && picker.sessions.empty())
        return true;
    // A search waits for the texts from the moment it is typed, before their read has started.
    return query_reads_texts(picker) && !has_all_texts(source_list(picker), source_cache(picker));
}

void reload_session_lists(SessionPicker& picker, SessionPickerReader& reader,
                          std::shared_ptr<const WakeFd> wake) {
    (picker.show_all ? picker.all_read : picker.sessions_read) =
        start_list_read(picker, picker.show_all, reader, std::move(wake));
}

void toggle_session_scope(SessionPicker& picker, SessionPickerReader& reader,
                          std::shared_ptr<const WakeFd> wake) {
    picker.selected = 0;
    picker.show_all = !picker.show_all;
    if (picker.show_all && !picker.all_sessions && !picker.all_read)
        picker.all_read = start_list_read(picker, true, reader, std::move(wake));
}

std::optional<SessionPicker> make_session_picker(const std::filesystem::path& base_dir,
                                                 const std::filesystem::path& cwd,
                                                 std::optional<std::filesystem::path> current_path,
                                                 SessionPickerReader& reader,
                                                 std::shared_ptr<const WakeFd> wake) {
    SessionPicker picker;
    picker.base_dir = base_dir;
    picker.cwd = cwd;
    picker.sessions_root = sessions_root(base_dir);
    // Listing the folder and reading each file's header is quick; reading every file whole is not.
    if (list_cwd_session_files(base_dir, cwd).empty()) return std::nullopt;
    picker.sessions_read = start_list_read(picker, false, reader, std::move(wake));
    picker.current_path = std::move(current_path);
    return picker;
}

bool update_session_picker(SessionPicker* picker, SessionPickerReader& reader,
                           const std::shared_ptr<const WakeFd>& wake) {
    bool changed = false;
    for (TaggedSessionAnswer& answer : reader.take_answers())
        if (picker && adopt_answer(*picker, answer)) changed = true;
    if (picker) start_texts_read(*picker, reader, wake);
    return changed;
}

std::string session_age_text(std::int64_t seconds) {
    const std::int64_t age = std::max<std::int64_t>(seconds, 0);
    if (age < 60) return "now";
    if (age < 3600) return std::to_string(age / 60) + "m";
    if (age < 86400) return std::to_string(age / 3600) + "h";
    if (age < 604800) return std::to_string(age / 86400) + "d";
    if (age < 2592000) return std::to_string(age / 604800) + "w";
    if (age >= 31536000) return std::to_string(age / 31536000) + "y";
    return std::to_string(age / 2592000) + "mo";
}

PickerStatus delete_session_file(const std::filesystem::path& path) {
    SpawnOptions options;
    options.program = "trash";
    if (path.native().starts_with('-')) options.args.push_back("--");
    options.args.push_back(path.native());
    auto trashed = run_to_completion(options);
    if (trashed && trashed->status.success())
        return {PickerStatus::Kind::Info, "Session moved to trash"};
    std::error_code error;
    // `trash` may have moved it and still failed.
    const auto type = std::filesystem::symlink_status(path, error).type();
    if (error || type == std::filesystem::file_type::not_found)
        return {PickerStatus::Kind::Info, "Session moved to trash"};
    error.clear();
    if (std::filesystem::remove(path, error) && !error)
        return {PickerStatus::Kind::Info, "Session deleted"};
    std::string reason = error ? error.message() : system_error_text(ENOENT);
    if (!trashed) {
        reason += " (trash: " + trashed.error() + ")";
    } else if (const std::string line = first_line(decode_utf8_lossy(trashed->stderr_text));
               !line.empty()) {
        reason += " (trash: " + line + ")";
    }
    return {PickerStatus::Kind::Error, "Failed to delete: " + reason};
}

}  // namespace moxel
