#pragma once
// Regular expressions for the whole system, on PCRE2 (UTF-8, backtracking, look-around).
// Every match runs under limits, so a hostile pattern or a huge subject ends in a
// `RegexErrorKind::LimitExceeded` error instead of a hang or a stack overflow.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

struct RegexOptions {
    bool caseless = false;
    bool multiline = false;        // ^ and $ also match at line breaks
    bool dot_all = false;          // . also matches line breaks
    bool extended = false;         // blanks and # comments in the pattern are ignored
    bool literal = false;          // the pattern is plain text, no metacharacters
    bool dollar_end_only = false;  // $ matches only at the very end, not before a final newline
    // \uhhhh, \u{h...} and \xhh as ECMAScript reads them (JSON Schema patterns).
    bool ecmascript_escapes = false;
    // \d, \w, \s, \b and the POSIX classes follow Unicode properties, not ASCII alone.
    bool unicode_classes = true;
    // Compile to machine code where the platform supports it; the interpreter otherwise.
    bool jit = true;

    bool operator==(const RegexOptions&) const = default;
};

// Bounds on the work of one match call.
struct RegexLimits {
    // Backtracking steps (PCRE2 match limit; also bounds the JIT).
    std::uint32_t match_limit = 10'000'000;
    // Nesting of backtracking points in the interpreter (the JIT uses its stack instead).
    std::uint32_t depth_limit = 250'000;
    // Memory of the interpreter's backtracking frames, in KiB.
    std::uint32_t heap_limit_kib = 64 * 1024;
    // Largest stack the JIT code may grow for one match, in bytes.
    std::size_t jit_stack_bytes = std::size_t{4} * 1024 * 1024;
};

enum class RegexErrorKind {
    LimitExceeded,  // a limit of RegexLimits was reached, or memory ran out: the outcome is unknown
    Failed,         // any other matching error
};

struct RegexError {
    RegexErrorKind kind = RegexErrorKind::Failed;
    std::string message;
};

template <class T>
using RegexResult = std::expected<T, RegexError>;

// Byte offsets into the subject.
struct RegexSpan {
    std::size_t begin = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - begin; }
    bool operator==(const RegexSpan&) const = default;
};

struct RegexMatch {
    // Group 0 is the whole match; groups that took no part in the match are empty.
    std::vector<std::optional<RegexSpan>> groups;

    RegexSpan span() const { return *groups.front(); }
    // The text of group `index` in `subject`; empty when the group did not take part.
    std::string_view group_text(std::string_view subject, std::size_t index) const;
};

class Regex {
  public:
    // Fails with PCRE2's message and the offset of the fault: "missing closing parenthesis at
    // offset 6".
    static Result<Regex> compile(std::string_view pattern, const RegexOptions& options = {});

    // Whether the pattern matches anywhere in `subject`.
    RegexResult<bool> matches(std::string_view subject, const RegexLimits& limits = {}) const;

    // The first match that starts at or after byte `start`.
    RegexResult<std::optional<RegexMatch>> find(std::string_view subject, std::size_t start = 0,
                                                const RegexLimits& limits = {}) const;

    // Every match, left to right, without overlaps. After an empty match the search goes on one
    // character further, so the list always ends.
    RegexResult<std::vector<RegexMatch>> find_all(std::string_view subject,
                                                  const RegexLimits& limits = {}) const;

    const std::string& pattern() const { return pattern_; }
    std::size_t capture_count() const;
    // The number of the named group, when the pattern has one of that name.
    std::optional<std::size_t> group_number(std::string_view name) const;

  private:
    struct Code;
    Regex(std::string pattern, std::shared_ptr<const Code> code, bool jit);

    RegexResult<std::optional<RegexMatch>> run(std::string_view subject, std::size_t start,
                                               std::uint32_t flags,
                                               const RegexLimits& limits) const;

    std::string pattern_;
    std::shared_ptr<const Code> code_;
    bool jit_ = false;
};

}  // namespace moxel
