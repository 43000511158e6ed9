/*
 * Compiles glob patterns and matches paths against them. The compiler parses a pattern into a tree
 * of nodes, then either recognises a simple shape that plain string comparison can decide or emits
 * a state automaton, with a few literal texts to test before it runs. Matching branches on the
 * shape chosen at compile time. The automaton works on characters, not bytes, and its states refer
 * to one another by index.
 */
#include "platform/src/glob.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "platform/src/utf8.h"

namespace moxel {
namespace {

// Bytes that do not start a valid UTF-8 character stand for themselves, above the Unicode range,
// so that paths with invalid UTF-8 still match their own literal bytes.
constexpr char32_t kRawByteBase = 0x110000;

// Reads the character at `i` and moves `i` past it, by at least one byte, so loops over a text
// end. `i` must be inside the text. An invalid byte 0xFF becomes 0x1100FF, which no real character
// equals.
char32_t next_code_point(std::string_view text, std::size_t& i) {
    if (const auto character = decode_utf8_at(text, i)) {
        i += character->length;
        return character->code_point;
    }
    return kRawByteBase + static_cast<unsigned char>(text[i++]);
}

// Text of a character for error messages; a raw byte 0xFF is shown as \xFF.
std::string describe(char32_t c) {
    if (c >= kRawByteBase) return fmt::format("\\x{:02X}", static_cast<unsigned>(c - kRawByteBase));
    std::string out;
    append_utf8(out, c);
    return out;
}

// One element of a parsed pattern. The kind decides which fields count: bytes and characters for a
// literal, class_index for a class, branches for alternates. Neighbouring literal characters share
// one node.
struct Node {
    enum class Kind {
        literal,
        any,
        star,
        everything,        // "**" as the whole pattern (or a whole alternative)
        recursive_prefix,  // "**/" at the start: nothing, or any run of components
        recursive_zone,    // "/**/": one "/", or "/" plus components plus "/"
        recursive_suffix,  // "/**" at the end: "/" and anything after it
        char_class,
        alternates,
    };
    explicit Node(Kind k) : kind(k) {}

    Kind kind;
    std::string bytes;          // literal: its UTF-8 text
    std::u32string characters;  // literal: its characters
    int class_index = -1;
    std::vector<std::vector<Node>> branches;
};

using Sequence = std::vector<Node>;

bool has_slash(std::string_view text) { return text.find('/') != std::string_view::npos; }

}  // namespace

// Used once per pattern: the parse functions share the read position i_, which only moves forward,
// and write classes straight into the Glob. The node tree lives only until the states are emitted.
class GlobCompiler {
  public:
    static constexpr int kMaxGroupNesting = 64;

    GlobCompiler(std::string_view pattern, GlobOptions options, Glob& glob)
        : pattern_(pattern), options_(options), glob_(glob) {}

    Status compile() {
        auto sequence = parse_sequence(0);
        if (!sequence) return fail(std::move(sequence.error()));
        // Decides whether an automaton is needed at all; a pattern with a shortcut gets no states.
        choose_shortcut(*sequence);
        if (glob_.shortcut_ == Glob::Shortcut::none) {
            choose_required_text(*sequence);
            // The accepting state is added first because emit works backwards and needs to know
            // what follows the last node.
            int match = add({Glob::Op::match});
            glob_.start_ = emit(*sequence, match);
        }
        return {};
    }

  private:
    std::unexpected<std::string> error(std::string_view what) const {
        return fail(fmt::format("'{}': {}", pattern_, what));
    }

    // Tells whether the character at `i` borders an alternative, so that "**" in "{**,a}" counts
    // as a whole component. Outside a group, commas and closing braces are ordinary text.
    bool at_alternative_edge(std::size_t i, bool before, int depth) const {
        if (depth == 0) return false;
        char c = pattern_[i];
        return before ? (c == '{' || c == ',') : (c == ',' || c == '}');
    }

    static void append_literal(Sequence& sequence, std::string_view bytes, char32_t c) {
        // Extending the last literal keeps "main.c" a single node, which choose_shortcut depends
        // on. Both forms of the text must grow together.
        if (sequence.empty() || sequence.back().kind != Node::Kind::literal) {
            sequence.push_back(Node(Node::Kind::literal));
        }
        sequence.back().bytes.append(bytes);
        sequence.back().characters.push_back(c);
    }

    // Removes a "/" that ends the sequence; false when there is none to take.
    static bool take_trailing_slash(Sequence& sequence) {
        if (sequence.empty() || sequence.back().kind != Node::Kind::literal) return false;
        Node& last = sequence.back();
        if (last.characters.empty() || last.characters.back() != U'/') return false;
        last.characters.pop_back();
        // "/" is one byte in UTF-8, so one byte matches the one character removed.
        last.bytes.pop_back();
        // An empty literal must not stay behind: it would change the node count that the shortcuts
        // test.
        if (last.characters.empty()) sequence.pop_back();
        return true;
    }

    // Parses up to the end of the pattern or, inside a group, up to the "," or "}" that ends the
    // alternative. That character is left for the caller to consume. `depth` is the number of
    // groups open around this sequence.
    Result<Sequence> parse_sequence(int depth) {
        Sequence sequence;
        const std::size_t n = pattern_.size();
        while (i_ < n) {
            char c = pattern_[i_];
            if (depth > 0 && (c == ',' || c == '}')) break;
            if (c == '\\' && options_.backslash_escape) {
                if (i_ + 1 >= n) return error("dangling '\\'");
                // Whatever follows the backslash is taken as a literal, so "\*" stands for a star
                // and never reaches parse_stars.
                std::size_t from = ++i_;
                char32_t escaped = next_code_point(pattern_, i_);
                append_literal(sequence, pattern_.substr(from, i_ - from), escaped);
            } else if (c == '*') {
                parse_stars(sequence, depth);
            } else if (c == '?') {
                sequence.push_back(Node(Node::Kind::any));
                ++i_;
            } else if (c == '[') {
                auto index = parse_class();
                if (!index) return fail(std::move(index.error()));
                Node node{Node::Kind::char_class};
                node.class_index = *index;
                sequence.push_back(std::move(node));
            } else if (c == '{') {
                // The compiler recurses per group: a pattern from outside must not exhaust the
                // stack.
                if (depth >= kMaxGroupNesting)
                    return error(fmt::format("alternate groups nested deeper than {} levels",
                                             kMaxGroupNesting));
                ++i_;
                Node node{Node::Kind::alternates};
                while (true) {
                    auto branch = parse_sequence(depth + 1);
                    if (!branch) return branch;
                    // At least one branch is stored, even for "{}", and emit relies on that.
                    // "{a,}" gives two: "a" and an empty one.
                    node.branches.push_back(std::move(*branch));
                    if (i_ >= n) return error("unclosed alternate group; missing '}'");
                    // The branch stopped on "," or "}"; both are consumed here, and a comma goes
                    // round for the next branch.
                    if (pattern_[i_++] == '}') break;
                }
                sequence.push_back(std::move(node));
            } else {
                std::size_t from = i_;
                char32_t literal = next_code_point(pattern_, i_);
                append_literal(sequence, pattern_.substr(from, i_ - from), literal);
            }
        }
        return sequence;
    }

    void parse_stars(Sequence& sequence, int depth) {
        const std::size_t n = pattern_.size();
        std::size_t first = i_;
        std::size_t after = first;
        while (after < n && pattern_[after] == '*') ++after;
        i_ = after;
        if (after - first == 1) {
            sequence.push_back(Node(Node::Kind::star));
            return;
        }
        bool after_slash = first > 0 && pattern_[first - 1] == '/';
        // The test for position 0 comes first and keeps first - 1 from wrapping.
        bool starts = first == 0 || after_slash || at_alternative_edge(first - 1, true, depth);
        bool slash_follows = after < n && pattern_[after] == '/';
        bool ends = after == n || slash_follows || at_alternative_edge(after, false, depth);
        // "**" that is not a whole component is an ordinary "*".
        if (!starts || !ends) {
            sequence.push_back(Node(Node::Kind::star));
            return;
        }
        if (after_slash && take_trailing_slash(sequence)) {
            sequence.push_back(
                Node(slash_follows ? Node::Kind::recursive_zone : Node::Kind::recursive_suffix));
        } else {
            sequence.push_back(
                Node(slash_follows ? Node::Kind::recursive_prefix : Node::Kind::everything));
        }
        // The prefix and zone nodes also include the "/" after the stars; leaving it would demand
        // a second one.
        if (slash_follows) ++i_;
    }

    // Parses from "[" to its "]" and returns the index of the new entry in classes_.
    Result<int> parse_class() {
        const std::size_t n = pattern_.size();
        ++i_;  // "["
        Glob::CharClass char_class;
        if (i_ < n && (pattern_[i_] == '!' || pattern_[i_] == '^')) {
            char_class.negated = true;
            ++i_;
        }
        bool first = true;
        while (true) {
            if (i_ >= n) return error("unclosed character class; missing ']'");
            // A "]" in first place is an ordinary member: "[]a]" and "[!]a]" both list "]" and
            // "a".
            if (pattern_[i_] == ']' && !first) {
                ++i_;
                break;
            }
            first = false;
            auto low = class_character();
            if (!low) return fail(std::move(low.error()));
            char32_t high = *low;
            // A "-" right before "]" is a member, not a range: "[a-]" holds "a" and "-". A single
            // character is stored as a range with equal ends.
            bool is_range = i_ + 1 < n && pattern_[i_] == '-' && pattern_[i_ + 1] != ']';
            if (is_range) {
                ++i_;
                auto end = class_character();
                if (!end) return fail(std::move(end.error()));
                high = *end;
                if (high < *low) {
                    return error(
                        fmt::format("invalid range; '{}' > '{}'", describe(*low), describe(high)));
                }
            }
            char_class.ranges.push_back({*low, high});
        }
        glob_.classes_.push_back(std::move(char_class));
        return static_cast<int>(glob_.classes_.size() - 1);
    }

    Result<char32_t> class_character() {
        // The caller has checked that i_ is inside the pattern; only the step over a backslash can
        // reach the end.
        if (pattern_[i_] == '\\' && options_.backslash_escape) {
            if (++i_ >= pattern_.size()) return error("dangling '\\'");
        }
        return next_code_point(pattern_, i_);
    }

    void choose_shortcut(const Sequence& s) {
        using K = Node::Kind;
        using S = Glob::Shortcut;
        auto literal_at = [&](std::size_t k) { return s[k].kind == K::literal; };
        auto set = [&](S shortcut, const std::string& literal) {
            glob_.shortcut_ = shortcut;
            glob_.literal_ = literal;
        };
        // An empty pattern matches only the empty path.
        if (s.empty()) {
            set(S::exact, "");
        } else if (s.size() == 1 && literal_at(0)) {
            set(S::exact, s[0].bytes);
        } else if (s.size() == 1 && s[0].kind == K::everything) {
            set(S::everything, "");
        } else if (s.size() == 1 && s[0].kind == K::star) {
            set(S::prefix, "");  // any name, or any path when "*" crosses "/"
        } else if (s.size() == 2 && s[0].kind == K::star && literal_at(1)) {
            set(S::suffix, s[1].bytes);
        } else if (s.size() == 2 && literal_at(0) && s[1].kind == K::star) {
            set(S::prefix, s[0].bytes);
        } else if (s.size() == 2 && s[0].kind == K::recursive_prefix && literal_at(1) &&
                   !has_slash(s[1].bytes)) {
            set(S::basename_exact, s[1].bytes);
        } else if (s.size() == 3 && s[0].kind == K::recursive_prefix && s[1].kind == K::star &&
                   literal_at(2) && !has_slash(s[2].bytes)) {
            set(S::basename_suffix, s[2].bytes);
        }
    }

    // The ASCII text of the literals at the top of the sequence: each must appear in a match,
    // a first one at the start and a last one at the end. Other characters are left out, since
    // a path's invalid bytes are compared as characters of their own.
    void choose_required_text(const Sequence& s) {
        auto ascii_runs = [](const std::string& bytes) {
            std::vector<std::string> runs(1);
            for (char c : bytes) {
                if (static_cast<unsigned char>(c) < 0x80) {
                    runs.back().push_back(c);
                } else if (!runs.back().empty()) {
                    runs.emplace_back();
                }
            }
            return runs;
        };
        if (!s.empty() && s.front().kind == Node::Kind::literal)
            glob_.must_start_ = ascii_runs(s.front().bytes).front();
        if (s.size() > 1 && s.back().kind == Node::Kind::literal)
            glob_.must_end_ = ascii_runs(s.back().bytes).back();
        // Looks at the literals between the first and the last node and keeps the longest run:
        // "*foo*barbaz*" keeps "barbaz". Groups are not searched, because a match goes through
        // just one of their branches.
        for (std::size_t k = 1; k + 1 < s.size(); ++k) {
            if (s[k].kind != Node::Kind::literal) continue;
            for (std::string& run : ascii_runs(s[k].bytes)) {
                if (run.size() > glob_.must_contain_.size()) glob_.must_contain_ = std::move(run);
            }
        }
    }

    // Returns the position of the new state. Links are positions and not pointers because the
    // vector moves its elements as it grows.
    int add(Glob::State state) {
        glob_.states_.push_back(state);
        return static_cast<int>(glob_.states_.size() - 1);
    }

    // A loop over any characters (crossing "/" or not) that leaves to `next`.
    int emit_loop(bool crosses_separator, int next) {
        // The split goes in before its exits are known, since the body has to point back to it;
        // both exits are filled in afterwards. Leaving at once is possible, so the loop also
        // matches nothing.
        int loop = add({Glob::Op::split});
        Glob::Op any = crosses_separator ? Glob::Op::any_with_separator : Glob::Op::any;
        int body = add({any, 0, loop});
        glob_.states_[loop].out = body;
        glob_.states_[loop].out2 = next;
        return loop;
    }

    int emit_recursive_prefix(int next) {
        int slash = add({Glob::Op::character, U'/', next});
        int components = emit_loop(true, slash);
        return add({Glob::Op::split, 0, components, next});
    }

    // Builds the automaton from the end backwards: each node gets the state that follows it.
    int emit(const Sequence& sequence, int next) {
        // Decides for "*" and "?" only; the "**" forms cross "/" whatever the options.
        const bool crossing = !options_.literal_separator;
        for (auto node = sequence.rbegin(); node != sequence.rend(); ++node) {
            switch (node->kind) {
                case Node::Kind::literal:
                    // For "ab" the state for "b" is added first, then the one for "a" that leads
                    // to it, and "a" becomes the entry.
                    for (auto c = node->characters.rbegin(); c != node->characters.rend(); ++c) {
                        next = add({Glob::Op::character, *c, next});
                    }
                    break;
                case Node::Kind::any:
                    next = add({crossing ? Glob::Op::any_with_separator : Glob::Op::any, 0, next});
                    break;
                case Node::Kind::star:
                    next = emit_loop(crossing, next);
                    break;
                case Node::Kind::everything:
                    next = emit_loop(true, next);
                    break;
                case Node::Kind::recursive_prefix:
                    next = emit_recursive_prefix(next);
                    break;
                case Node::Kind::recursive_zone:
                    next = add({Glob::Op::character, U'/', emit_recursive_prefix(next)});
                    break;
                case Node::Kind::recursive_suffix:
                    next = add({Glob::Op::character, U'/', emit_loop(true, next)});
                    break;
                case Node::Kind::char_class:
                    // For this kind of state the character field holds the index of the class,
                    // which run_automaton uses to look it up.
                    next =
                        add({Glob::Op::char_class, static_cast<char32_t>(node->class_index), next});
                    break;
                case Node::Kind::alternates: {
                    // Each branch leads to the same `next`. Starting from the last one, a split is
                    // put before each earlier branch: three branches give split(a, split(b, c)),
                    // and a single one needs no split.
                    int entry = emit(node->branches.back(), next);
                    for (std::size_t k = node->branches.size() - 1; k-- > 0;) {
                        entry = add({Glob::Op::split, 0, emit(node->branches[k], next), entry});
                    }
                    next = entry;
                    break;
                }
            }
        }
        return next;
    }

    std::string_view pattern_;
    GlobOptions options_;
    Glob& glob_;
    std::size_t i_ = 0;
};

Result<Glob> Glob::compile(std::string_view pattern, GlobOptions options) {
    Glob glob;
    glob.pattern_ = std::string(pattern);
    glob.options_ = options;
    // The compiler views glob.pattern_ and fills `glob` in place, so it has to finish before
    // `glob` is returned. On failure the partly filled object is dropped.
    GlobCompiler compiler(glob.pattern_, options, glob);
    if (auto status = compiler.compile(); !status) return fail(std::move(status.error()));
    return glob;
}

bool Glob::matches(std::string_view path) const {
    const std::string& lit = literal_;
    // Applied to the part of the path that a star stands for: it may hold a "/" only when the
    // separator is not literal.
    auto free_of_slash = [&](std::string_view part) {
        return !options_.literal_separator || !has_slash(part);
    };
    switch (shortcut_) {
        case Shortcut::everything:
            return true;
        case Shortcut::exact:
            return path == lit;
        case Shortcut::prefix:
            return path.starts_with(lit) && free_of_slash(path.substr(lit.size()));
        case Shortcut::suffix:
            // ends_with is tested first, so the subtraction cannot wrap. With a literal separator
            // "*.o" accepts "a.o" but not "src/a.o".
            return path.ends_with(lit) && free_of_slash(path.substr(0, path.size() - lit.size()));
        case Shortcut::basename_exact:
            return path.ends_with(lit) &&
                   (path.size() == lit.size() || path[path.size() - lit.size() - 1] == '/');
        case Shortcut::basename_suffix: {
            if (!options_.literal_separator) return path.ends_with(lit);
            auto slash = path.rfind('/');
            std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
            return name.ends_with(lit);
        }
        case Shortcut::none:
            if (!path.starts_with(must_start_) || !path.ends_with(must_end_)) return false;
            if (!must_contain_.empty() && path.find(must_contain_) == std::string_view::npos)
                return false;
            return run_automaton(path);
    }
    return false;
}

std::optional<std::string_view> Glob::exact_text() const {
    if (shortcut_ != Shortcut::exact) return std::nullopt;
    return std::string_view(literal_);
}

std::optional<std::string_view> Glob::name_extension() const {
    // Gives "o" for "*.o". The size test excludes "*.", which has no extension text.
    if (shortcut_ != Shortcut::suffix || literal_.size() < 2 || literal_.front() != '.')
        return std::nullopt;
    std::string_view extension = std::string_view(literal_).substr(1);
    // "*.tar.gz" is refused: Gitignore looks up only the text after the last dot and would never
    // find "tar.gz".
    if (extension.find_first_of("./") != std::string_view::npos) return std::nullopt;
    return extension;
}

bool Glob::class_matches(const CharClass& char_class, char32_t c) const {
    // Holds for negated classes too, so "[!a]" does not match "/" when the separator is literal.
    if (c == U'/' && options_.literal_separator) return false;
    bool inside = std::any_of(char_class.ranges.begin(), char_class.ranges.end(),
                              [c](const ClassRange& r) { return r.low <= c && c <= r.high; });
    return inside != char_class.negated;
}

// Runs all paths through the automaton at once, so the cost is the path length times the
// number of states, whatever the pattern.
bool Glob::run_automaton(std::string_view path) const {
    // Kept per thread and reused, so that matching many paths does not allocate each time. All
    // globs on the thread share it.
    struct Scratch {
        std::vector<int> current, next, stack;
        std::vector<std::uint32_t> seen;
        std::uint32_t generation = 0;
    };
    thread_local Scratch scratch;
    // Grows to the largest automaton met. Marks left by another glob do no harm, because each new
    // list starts a new generation and a mark counts only if it equals the current one.
    if (scratch.seen.size() < states_.size()) scratch.seen.assign(states_.size(), 0);
    auto& seen = scratch.seen;

    // Adds a state and, through splits, all that can be reached without reading a character. Only
    // states that read a character or accept get into the list, each once per generation, so a
    // list is never longer than the automaton.
    auto add_state = [&](std::vector<int>& list, int first) {
        scratch.stack.clear();
        scratch.stack.push_back(first);
        while (!scratch.stack.empty()) {
            int s = scratch.stack.back();
            scratch.stack.pop_back();
            if (seen[s] == scratch.generation) continue;
            seen[s] = scratch.generation;
            const State& state = states_[s];
            if (state.op == Op::split) {
                scratch.stack.push_back(state.out2);
                scratch.stack.push_back(state.out);
            } else {
                list.push_back(s);
            }
        }
    };
    auto next_generation = [&] {
        // When the counter wraps to 0, old marks could equal new generations, so they are cleared
        // and counting restarts at 1.
        if (++scratch.generation == 0) {
            std::fill(seen.begin(), seen.end(), 0);
            scratch.generation = 1;
        }
    };

    auto& current = scratch.current;
    auto& next = scratch.next;
    current.clear();
    // Has to come before add_state: with the old generation, states marked earlier would be taken
    // as already added.
    next_generation();
    add_state(current, start_);
    std::size_t i = 0;
    // Stops early once no state is alive, since no further character could bring one back.
    while (i < path.size() && !current.empty()) {
        char32_t c = next_code_point(path, i);
        next.clear();
        next_generation();
        for (int s : current) {
            const State& state = states_[s];
            bool step = false;
            switch (state.op) {
                case Op::character:
                    step = state.character == c;
                    break;
                case Op::any:
                    step = c != U'/';
                    break;
                case Op::any_with_separator:
                    step = true;
                    break;
                case Op::char_class:
                    step = class_matches(classes_[state.character], c);
                    break;
                case Op::split:
                // Splits are never in a list, and an accepting state has no way on: it drops out
                // if another character follows.
                case Op::match:
                    break;
            }
            if (step) add_state(next, state.out);
        }
        std::swap(current, next);
    }
    // Unread characters mean that every state died before the end.
    if (i < path.size()) return false;
    // The accepting state must be alive after the last character, so the pattern has to cover the
    // whole path, not just a part.
    return std::any_of(current.begin(), current.end(),
                       [&](int s) { return states_[s].op == Op::match; });
}

}  // namespace moxel
