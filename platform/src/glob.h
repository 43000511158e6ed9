#pragma once
// Shell-style globs over paths: "*", "?", "**" as a whole path component, "{a,b}" (nesting
// allowed), classes "[a-z]", "[!a]" / "[^a]", and backslash escapes.
//
// Common shapes (a literal, "*.ext", "**/name", "**/*.ext", "prefix*") are answered by string
// tests; the rest runs on a small automaton whose cost is linear in the path, so no pattern can
// make a match slow.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

struct GlobOptions {
    // "*", "?" and classes do not match "/"; only "**" crosses components.
    bool literal_separator = false;
    // "\" takes the next character literally; when false it is an ordinary character.
    bool backslash_escape = true;
};

class Glob {
  public:
    // Fails with a text naming the pattern and what is wrong with it.
    static Result<Glob> compile(std::string_view pattern, GlobOptions options = {});

    bool matches(std::string_view path) const;
    const std::string& pattern() const { return pattern_; }

    // For sets of globs that look a path up instead of trying each glob: the text a glob without
    // wildcards matches, and the extension (after the last ".") of a name that "*.ext" matches.
    std::optional<std::string_view> exact_text() const;
    std::optional<std::string_view> name_extension() const;

    // Internal form, public for the compiler in glob.cpp.
    enum class Shortcut : std::uint8_t {
        none,
        everything,
        exact,
        prefix,
        suffix,
        basename_exact,
        basename_suffix
    };
    struct ClassRange {
        char32_t low;
        char32_t high;
    };
    struct CharClass {
        std::vector<ClassRange> ranges;
        bool negated = false;
    };
    enum class Op : std::uint8_t { character, any, any_with_separator, char_class, split, match };
    struct State {
        Op op;
        char32_t character = 0;  // or the class index
        int out = -1;
        int out2 = -1;  // second branch of a split
    };

  private:
    bool run_automaton(std::string_view path) const;
    bool class_matches(const CharClass& char_class, char32_t c) const;

    std::string pattern_;
    GlobOptions options_;
    Shortcut shortcut_ = Shortcut::none;
    std::string literal_;  // for the shortcuts
    // For the automaton: plain ASCII text that every matching path starts with, ends with and
    // holds somewhere, checked first because most paths fail on them.
    std::string must_start_;
    std::string must_end_;
    std::string must_contain_;
    std::vector<State> states_;
    std::vector<CharClass> classes_;
    int start_ = 0;

    friend class GlobCompiler;
};

}  // namespace moxel
