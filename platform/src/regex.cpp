/*
 * Compiles patterns with PCRE2 and turns its match results into byte spans. Every search goes
 * through run, which applies the limits and sorts the outcome into a match, no match or an error;
 * find_all calls it repeatedly, steering it with the start offset and flags. Copies of a Regex
 * share one compiled pattern, while match data and context are made afresh for each call and the
 * JIT stack belongs to the thread.
 */
#include "platform/src/regex.h"

// Must come before pcre2.h is included: it selects the 8-bit library, which makes all offsets byte
// offsets.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include "platform/src/utf8.h"

namespace moxel {

// Sole owner of the compiled pattern. Copying is deleted because two owners would free it twice;
// Regex shares it through a shared_ptr instead.
struct Regex::Code {
    explicit Code(pcre2_code* code) : code(code) {}
    ~Code() { pcre2_code_free(code); }
    Code(const Code&) = delete;
    Code& operator=(const Code&) = delete;

    pcre2_code* code;
};

namespace {

template <class T, void (*Free)(T*)>
struct PcreFree {
    void operator()(T* pointer) const { Free(pointer); }
};

using CompileContext = std::unique_ptr<pcre2_compile_context,
                                       PcreFree<pcre2_compile_context, pcre2_compile_context_free>>;
using MatchContext =
    std::unique_ptr<pcre2_match_context, PcreFree<pcre2_match_context, pcre2_match_context_free>>;
using MatchData =
    std::unique_ptr<pcre2_match_data, PcreFree<pcre2_match_data, pcre2_match_data_free>>;
using JitStack = std::unique_ptr<pcre2_jit_stack, PcreFree<pcre2_jit_stack, pcre2_jit_stack_free>>;

// A negative length means PCRE2 could not supply the text, so the bare number is reported.
std::string pcre2_message(int error_code) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(error_code, buffer, sizeof buffer);
    if (length < 0) return fmt::format("regular expression error {}", error_code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// One JIT stack per thread, kept between matches: creating one maps memory, which would cost
// more than most matches.
pcre2_jit_stack* thread_jit_stack(std::size_t max_bytes) {
    thread_local JitStack stack;
    thread_local std::size_t stack_size = 0;
    // A different limit replaces the stack, so a pointer returned earlier on this thread is dead
    // after such a call.
    if (!stack || stack_size != max_bytes) {
        stack.reset();
        // The starting size must not exceed the maximum: a limit of 16 KiB starts at 16 KiB, one
        // of 4 MiB at 32 KiB.
        const std::size_t start = std::min<std::size_t>(32 * 1024, max_bytes);
        stack.reset(pcre2_jit_stack_create(start, max_bytes, nullptr));
        // After a failed creation the result is null, with which PCRE2 falls back to its small
        // built-in stack; the next call tries again.
        stack_size = stack ? max_bytes : 0;
    }
    return stack.get();
}

bool is_limit_error(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
           rc == PCRE2_ERROR_NOMEMORY;
}

std::size_t next_character(std::string_view text, std::size_t offset) {
    return offset + utf8_character_bytes_at(text, offset);
}

}  // namespace

std::string_view RegexMatch::group_text(std::string_view subject, std::size_t index) const {
    // An unknown index and a group that took no part both give an empty view, just like a group
    // that matched empty text; check groups to tell them apart. The subject must be the one that
    // was matched, since only offsets are stored.
    if (index >= groups.size() || !groups[index]) return {};
    return subject.substr(groups[index]->begin, groups[index]->size());
}

Regex::Regex(std::string pattern, std::shared_ptr<const Code> code, bool jit)
    : pattern_(std::move(pattern)), code_(std::move(code)), jit_(jit) {}

Result<Regex> Regex::compile(std::string_view pattern, const RegexOptions& options) {
    // Invalid UTF-8 in a subject never matches instead of failing the whole call; \C could
    // split a character, so it is refused.
    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (options.caseless) flags |= PCRE2_CASELESS;
    const bool escapes = options.ecmascript_escapes && !options.literal;
    if (options.literal) {
        // Plain text: the options that shape metacharacters do not apply (PCRE2 refuses them).
        flags |= PCRE2_LITERAL;
    } else {
        flags |= PCRE2_NEVER_BACKSLASH_C;
        if (options.unicode_classes) flags |= PCRE2_UCP;
        if (options.multiline) flags |= PCRE2_MULTILINE;
        if (options.dot_all) flags |= PCRE2_DOTALL;
        if (options.extended) flags |= PCRE2_EXTENDED;
        if (options.dollar_end_only) flags |= PCRE2_DOLLAR_ENDONLY;
        if (escapes) flags |= PCRE2_ALT_BSUX;
    }

    CompileContext context(pcre2_compile_context_create(nullptr));
    if (!context) return fail("out of memory compiling a regular expression");
    if (escapes) pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_ALT_BSUX);

    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     flags, &error_code, &error_offset, context.get());
    if (!code) return fail(fmt::format("{} at offset {}", pcre2_message(error_code), error_offset));
    auto owned = std::make_shared<const Code>(code);
    // A failed JIT compilation is no error: jit stays false and the interpreter runs the pattern.
    // This happens before the code is shared, because it modifies it.
    const bool jit = options.jit && pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    return Regex(std::string(pattern), std::move(owned), jit);
}

RegexResult<std::optional<RegexMatch>> Regex::run(std::string_view subject, std::size_t start,
                                                  std::uint32_t flags,
                                                  const RegexLimits& limits) const {
    // A start equal to the size is allowed, since an empty match can still lie at the very end.
    if (start > subject.size())
        return std::unexpected(
            RegexError{RegexErrorKind::Failed, "start offset beyond the subject"});
    // Sized from the pattern, so there is room for every group and a successful match never
    // returns 0 for lack of slots.
    MatchData data(pcre2_match_data_create_from_pattern(code_->code, nullptr));
    MatchContext context(pcre2_match_context_create(nullptr));
    if (!data || !context)
        return std::unexpected(RegexError{RegexErrorKind::LimitExceeded, "out of memory"});
    pcre2_set_match_limit(context.get(), limits.match_limit);
    pcre2_set_depth_limit(context.get(), limits.depth_limit);
    pcre2_set_heap_limit(context.get(), limits.heap_limit_kib);
    if (jit_)
        pcre2_jit_stack_assign(context.get(), nullptr, thread_jit_stack(limits.jit_stack_bytes));

    // PCRE2 wants a real pointer even for an empty subject.
    const char* text = subject.empty() ? "" : subject.data();
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text), subject.size(), start,
                         flags, data.get(), context.get());
    if (rc == PCRE2_ERROR_NOMATCH) return std::optional<RegexMatch>();
    if (rc < 0) {
        const auto kind =
            is_limit_error(rc) ? RegexErrorKind::LimitExceeded : RegexErrorKind::Failed;
        return std::unexpected(RegexError{kind, pcre2_message(rc)});
    }
    const std::size_t pairs = pcre2_get_ovector_count(data.get());
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const std::size_t used = capture_count() + 1;
    RegexMatch match;
    match.groups.resize(used);
    // A successful rc is the highest group that was set plus one, so later groups stay empty. For
    // (a)|(b) on "b", rc is 3: group 1 is unset and skipped below, group 2 is filled.
    for (std::size_t i = 0; i < used && i < pairs && i < static_cast<std::size_t>(rc); ++i) {
        if (ovector[2 * i] == PCRE2_UNSET) continue;
        match.groups[i] = RegexSpan{ovector[2 * i], ovector[2 * i + 1]};
    }
    return match;
}

RegexResult<bool> Regex::matches(std::string_view subject, const RegexLimits& limits) const {
    auto found = run(subject, 0, 0, limits);
    if (!found) return std::unexpected(std::move(found.error()));
    // The arrow reaches the optional inside the result, so this asks whether there was a match,
    // not whether the call succeeded.
    return found->has_value();
}

RegexResult<std::optional<RegexMatch>> Regex::find(std::string_view subject, std::size_t start,
                                                   const RegexLimits& limits) const {
    // The whole subject is passed with an offset rather than a substring, so look-behind and ^
    // still see the text before start: (?<=foo)bar is found in "foobar" from offset 3.
    return run(subject, start, 0, limits);
}

// For a* on "baac" this gives the spans 0-0, 1-3, 3-3 and 4-4: each empty match is followed by an
// anchored retry at the same offset, which fails here and moves the start on. The limits apply to
// each search separately, not to the whole list.
RegexResult<std::vector<RegexMatch>> Regex::find_all(std::string_view subject,
                                                     const RegexLimits& limits) const {
    std::vector<RegexMatch> matches;
    std::size_t start = 0;
    std::uint32_t flags = 0;
    while (start <= subject.size()) {
        auto found = run(subject, start, flags, limits);
        // An error discards the matches collected so far.
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found) {
            // Without flags the search covered the rest of the subject, so nothing further can
            // match.
            if (flags == 0) break;
            // No non-empty match where the empty one was: move one character on.
            if (start >= subject.size()) break;
            start = next_character(subject, start);
            flags = 0;
            continue;
        }
        const RegexSpan span = (*found)->span();
        matches.push_back(std::move(**found));
        // After an empty match, first look for a non-empty one at the same place.
        flags = span.size() == 0 ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
        start = span.end;
    }
    return matches;
}

// Group 0 is not counted, which is why run adds one.
std::size_t Regex::capture_count() const {
    std::uint32_t count = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &count);
    return count;
}

std::optional<std::size_t> Regex::group_number(std::string_view name) const {
    // PCRE2 expects a terminated string, which a string_view does not promise.
    const std::string terminated(name);
    int number = pcre2_substring_number_from_name(code_->code,
                                                  reinterpret_cast<PCRE2_SPTR>(terminated.c_str()));
    // Negative for an unknown name, and also for one that several groups share.
    if (number < 0) return std::nullopt;
    return static_cast<std::size_t>(number);
}

}  // namespace moxel
