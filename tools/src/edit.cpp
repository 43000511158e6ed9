/*
 * Turns a list of text replacements into one rewrite of a file. prepare_arguments brings
 * alternative argument shapes to the form that execute expects; execute checks that form and runs
 * apply_edits under the file's lock. There the file is read, its byte-order mark set aside and its
 * line endings made LF, and every old text is located in that unchanged working copy. Only when
 * all edits have matched without overlap are they spliced in, the mark and line endings restored,
 * and the file written, so a refused edit leaves the file as it was.
 */
#include "tools/src/edit.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "config/src/user_path.h"
#include "platform/src/file_replace.h"
#include "platform/src/fs.h"
#include "platform/src/unique_fd.h"
#include "platform/src/utf8.h"
#include "tools/src/edit_diff.h"
#include "tools/src/edit_normalize.h"
#include "tools/src/mutation_queue.h"

namespace moxel {

namespace fs = std::filesystem;

std::string_view EditTool::description() const {
    return "Edit a single file using exact text replacement. Every edits[].oldText must match a "
           "unique, "
           "non-overlapping region of the original file. If two changes affect the same block or "
           "nearby lines, "
           "merge them into one edit instead of emitting overlapping edits. Do not include large "
           "unchanged regions "
           "just to connect distant changes.";
}

// The member names here must stay in step with the ones that prepare_arguments, execute and
// apply_edits look up. The element schema is completed first, because it is moved into the array
// schema below.
Json EditTool::parameters() const {
    Json edit = Json::object();
    edit["type"] = "object";
    edit["properties"] = Json::object();
    edit["properties"]["oldText"] = {{"type", "string"},
                                     {"description",
                                      "Exact text for one targeted replacement. It must be unique "
                                      "in the original file and must not overlap "
                                      "with any other edits[].oldText in the same call."}};
    edit["properties"]["newText"] = {{"type", "string"},
                                     {"description", "Replacement text for this targeted edit."}};
    edit["required"] = Json::array({"oldText", "newText"});
    edit["additionalProperties"] = false;

    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = Json::object();
    schema["properties"]["path"] = {
        {"type", "string"}, {"description", "Path to the file to edit (relative or absolute)"}};
    Json edits = Json::object();
    edits["type"] = "array";
    edits["description"] =
        "One or more targeted replacements. Each edit is matched against the original file, not "
        "incrementally. Do "
        "not include overlapping or nested edits. If two changes touch the same block or nearby "
        "lines, merge them "
        "into one edit instead.";
    edits["items"] = std::move(edit);
    schema["properties"]["edits"] = std::move(edits);
    schema["required"] = Json::array({"path", "edits"});
    schema["additionalProperties"] = false;
    return schema;
}

std::vector<std::string> EditTool::prompt_guidelines() const {
    return {
        "Use edit for precise changes (edits[].oldText must match exactly)",
        "When changing multiple separate locations in one file, use one edit call with multiple "
        "entries in edits[] "
        "instead of multiple edit calls",
        "Each edits[].oldText is matched against the original file, not after earlier edits are "
        "applied. Do not "
        "emit overlapping or nested edits. Merge nearby changes into one edit.",
        "Keep edits[].oldText as small as possible while still being unique in the file. Do not "
        "pad with large "
        "unchanged regions.",
    };
}

// Repairs what it recognises and passes everything else through unchanged, leaving the refusal to
// execute. An "edits" string that does not parse, for example, stays a string and fails there with
// "edits must be an array".
Json EditTool::prepare_arguments(Json arguments) const {
    if (!arguments.is_object()) return arguments;
    if (auto it = arguments.find("edits"); it != arguments.end() && it->is_string()) {
        if (auto parsed = parse_json_lenient(it->get_ref<const std::string&>()))
            *it = std::move(*parsed);
    }
    // Applies only when "edits" is absent, so a given list is never overwritten. {"path": p,
    // "oldText": a, "newText": b} becomes {"path": p, "edits": [{"oldText": a, "newText": b}]};
    // the old keys are erased because the schema allows no additional properties.
    if (!arguments.contains("edits") && arguments.contains("oldText") &&
        arguments.contains("newText")) {
        Json edit = Json::object();
        edit["oldText"] = arguments["oldText"];
        edit["newText"] = arguments["newText"];
        Json edits = Json::array();
        edits.push_back(std::move(edit));
        arguments.erase("oldText");
        arguments.erase("newText");
        arguments["edits"] = std::move(edits);
    }
    return arguments;
}

std::optional<std::string> EditTool::file_key(const Json& arguments) const {
    return path_argument_key(cwd_, arguments);
}

// The cancel token and the update sink are unnamed and unused: an edit that has started runs to
// its end and reports no progress.
Result<ToolResult> EditTool::execute(const std::string&, const Json& arguments, CancelToken,
                                     const ToolUpdateSink&) const {
    const Json* path = json_member(arguments, "path");
    if (!path || !path->is_string()) return fail("missing path");
    const std::string& path_text = path->get_ref<const std::string&>();
    const fs::path resolved = resolve_user_path(cwd_, path_text);
    const Json* edits = json_member(arguments, "edits");
    if (!edits || !edits->is_array()) return fail("edits must be an array");
    if (edits->empty())
        return fail("Edit tool input is invalid. edits must contain at least one replacement.");
    // Reading, matching and writing all happen inside the lock. With the read outside it, another
    // edit holding the same lock could change the file in between, and this write would then
    // discard that change.
    return with_file_lock(resolved, [&] { return apply_edits(resolved, path_text, *edits, cwd_); });
}

namespace {

// The file as UTF-8 text, or the code of the edit tool's read failure: "ENOENT", "EACCES", an
// error number with the system's text ("21 (Is a directory)"), or a description of the kind of
// failure.
Result<std::string> read_text_for_edit(const fs::path& path) {
    const auto code = [](int error) -> std::string {
        if (error == ENOENT) return "ENOENT";
        if (error == EACCES) return "EACCES";
        return fmt::format("{} ({})", error, system_error_text(error));
    };
    // O_NONBLOCK keeps a FIFO from stalling the open; the type check below refuses it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // errno is read at once, before another call can overwrite it.
    if (!fd) return fail(code(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(code(errno));
    // Opening a directory read-only succeeds on POSIX systems, so the EISDIR code has to be
    // supplied by hand.
    if (S_ISDIR(info.st_mode)) return fail(code(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    std::string content;
    // The size is only a hint for the allocation. The loop below reads to end of file, so a file
    // that grows meanwhile, or reports size 0 although it has content, is still read in full.
    if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is simply tried again.
            if (errno == EINTR) continue;
            return fail(code(errno));
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (!is_valid_utf8(content)) return fail("invalid data");
    return content;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Non-overlapping occurrences of `needle` (not empty), scanning from the start; the first one's
// position when there is exactly one.
struct Occurrences {
    std::size_t count = 0;
    std::size_t first = 0;
};

// The needle must not be empty: `from` would then never advance past a match and the loop would
// not end. apply_edits rejects an empty old text and skips the search for an empty normalised one.
Occurrences find_occurrences(std::string_view haystack, std::string_view needle) {
    Occurrences found;
    std::size_t from = 0;
    while (from <= haystack.size()) {
        const std::size_t at = haystack.find(needle, from);
        if (at == std::string_view::npos) break;
        if (found.count++ == 0) found.first = at;
        // Continuing behind the match is what keeps occurrences from overlapping: "ab" in "abab"
        // is found at 0 and 2, giving count 2 and first 0. A match at the very end leaves `from`
        // equal to the size, where the next search finds nothing.
        from = at + needle.size();
    }
    return found;
}

// An absent or non-string member reads as empty text. For oldText that leads to the "must not be
// empty" refusal below.
std::string string_member(const Json& edit, std::string_view key) {
    const Json* value = json_member(edit, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

Result<ToolResult> apply_edits(const fs::path& resolved, std::string_view path, const Json& edits,
                               const fs::path& cwd) {
    // Selects the wording of the messages: with a single edit, they leave out the index into
    // edits[].
    const bool one_edit = edits.size() == 1;
    auto read = read_text_for_edit(resolved);
    if (!read)
        return fail(fmt::format("Could not edit file: {}. Error code: {}.", path, read.error()));
    std::string_view text = *read;

    // The mark is taken off before matching and put back on writing, so offsets count from the
    // first byte after it.
    const bool had_bom = text.starts_with(kByteOrderMark);
    if (had_bom) text.remove_prefix(kByteOrderMark.size());
    // The first newline decides for the whole file. In "a\r\nb" it sits at 2 with '\r' at 1, so
    // crlf is true; the test for > 0 protects the look at the preceding byte when the file starts
    // with a newline.
    const std::size_t first_newline = text.find('\n');
    const bool crlf = first_newline != std::string_view::npos && first_newline > 0 &&
                      text[first_newline - 1] == '\r';
    const std::string working = normalize_line_endings(text);

    std::optional<NormalizedText> fuzzy_working;  // built only when an exact search fails
    std::vector<EditMatch> matches;
    matches.reserve(edits.size());
    for (std::size_t index = 0; index < edits.size(); ++index) {
        const Json& edit = edits[index];
        const std::string old_text = normalize_line_endings(string_member(edit, "oldText"));
        std::string new_text = normalize_line_endings(string_member(edit, "newText"));
        if (old_text.empty()) {
            if (one_edit) return fail(fmt::format("oldText must not be empty in {}.", path));
            return fail(fmt::format("edits[{}].oldText must not be empty in {}.", index, path));
        }
        const auto not_unique = [&](std::size_t count) {
            if (one_edit)
                return fail(fmt::format(
                    "Found {} occurrences of the text in {}. The text must be unique. Please "
                    "provide more context to make it unique.",
                    count, path));
            return fail(fmt::format(
                "Found {} occurrences of edits[{}] in {}. Each oldText must be unique. Please "
                "provide more context to make it unique.",
                count, index, path));
        };

        // Every edit is searched in `working`, never in a partly edited text, so all offsets share
        // one coordinate system and the order of the edits does not affect what matches. An exact
        // match wins; the normalised search is tried only when there is none.
        const Occurrences exact = find_occurrences(working, old_text);
        if (exact.count > 1) return not_unique(exact.count);
        if (exact.count == 1) {
            matches.push_back(
                {index, exact.first, exact.first + old_text.size(), std::move(new_text)});
            continue;
        }
        if (!fuzzy_working) fuzzy_working = fuzzy_normalize(working);
        const NormalizedText fuzzy_old = fuzzy_normalize(old_text);
        // An old text of nothing but white space normalises to nothing, which matches nowhere.
        const Occurrences fuzzy = fuzzy_old.text.empty()
                                      ? Occurrences{}
                                      : find_occurrences(fuzzy_working->text, fuzzy_old.text);
        if (fuzzy.count > 1) return not_unique(fuzzy.count);
        if (fuzzy.count == 0) {
            if (one_edit)
                return fail(fmt::format(
                    "Could not find the exact text in {}. The old text must match exactly "
                    "including all whitespace and newlines.",
                    path));
            return fail(fmt::format(
                "Could not find edits[{}] in {}. The oldText must match exactly including all "
                "whitespace and newlines.",
                index, path));
        }
        // The match was found in normalised text, whose offsets can differ from those of
        // `working`; the map translates both ends back. Thus only the matched range is replaced
        // and the rest keeps its original characters. A match reaching the end of the normalised
        // text looks up index text.size(), so the map needs an entry there too.
        const std::size_t start = fuzzy_working->map[fuzzy.first];
        const std::size_t end = fuzzy_working->map[fuzzy.first + fuzzy_old.text.size()];
        matches.push_back({index, start, end, std::move(new_text)});
    }

    // Overlaps, in order of position (list order among equal starts).
    std::vector<const EditMatch*> by_start;
    // These pointers refer into `matches`, which must not grow from here on.
    for (const auto& match : matches) by_start.push_back(&match);
    std::stable_sort(by_start.begin(), by_start.end(),
                     [](const EditMatch* a, const EditMatch* b) { return a->start < b->start; });
    for (std::size_t i = 1; i < by_start.size(); ++i) {
        const EditMatch& earlier = *by_start[i - 1];
        const EditMatch& later = *by_start[i];
        // Ranges are half-open, so touching is allowed: [3,7) and [7,9) pass, while [3,7) and
        // [6,9) fail. Comparing neighbours is enough, since in start order each range that ends
        // before the next begins also ends before all later ones.
        if (earlier.end > later.start)
            return fail(fmt::format(
                "edits[{}] and edits[{}] overlap in {}. Merge them into one edit or target "
                "disjoint regions.",
                std::min(earlier.index, later.index), std::max(earlier.index, later.index), path));
    }

    // From the last match to the first, so the earlier offsets stay valid.
    std::string result = working;
    // Replacing [0,1) by three bytes first would shift a later match at [4,5) to [6,7); working
    // backwards, each replacement moves only text that is already done.
    for (auto it = by_start.rbegin(); it != by_start.rend(); ++it)
        result.replace((*it)->start, (*it)->end - (*it)->start, (*it)->new_text);
    if (result == working) {
        if (one_edit)
            return fail(fmt::format(
                "No changes made to {}. The replacement produced identical content. This might "
                "indicate an issue with special characters or the text not existing as "
                "expected.",
                path));
        return fail(fmt::format(
            "No changes made to {}. The replacements produced identical content.", path));
    }

    // Both renderings compare the LF texts without the mark, so the restoring steps below do not
    // show up as changes.
    EditDiff diff = render_edit_diff(working, result);
    std::string patch = render_unified_patch(working, result, relative_display_path(cwd, resolved));

    std::string bytes;
    // The extra sixteenth is a guess at the carriage returns to come; it affects allocation only,
    // and the string grows if there are more.
    bytes.reserve(result.size() + kByteOrderMark.size() + (crlf ? result.size() / 16 : 0));
    if (had_bom) bytes.append(kByteOrderMark);
    // Replacement texts were normalised like the file, so adding '\r' here gives inserted lines
    // the same ending as the others.
    for (char c : result) {
        if (c == '\n' && crlf) bytes.push_back('\r');
        bytes.push_back(c);
    }
    // The last step that can fail: all refusals above return before anything is written.
    if (auto written = replace_file_contents(resolved, bytes, {.regular_files_only = true});
        !written)
        return fail(std::move(written.error()));

    ToolResult outcome;
    outcome.content.push_back(ContentBlock::text(
        fmt::format("Successfully replaced {} block(s) in {}.", edits.size(), path)));
    Json details = Json::object();
    details["diff"] = std::move(diff.diff);
    details["patch"] = std::move(patch);
    // Without a first changed line the member is still present, as null.
    details["firstChangedLine"] =
        diff.first_changed_line ? Json(*diff.first_changed_line) : Json(nullptr);
    outcome.details = std::move(details);
    return outcome;
}

}  // namespace moxel
