#include "tools/src/required_literal.h"

#include <cctype>
#include <cstddef>
#include <optional>
#include <vector>

namespace moxel {
namespace {

bool is_quantifier_start(char c) { return c == '*' || c == '+' || c == '?' || c == '{'; }

// Bytes frequent in source text: a run made only of them filters little.
bool is_common_byte(char c) {
    return std::islower(static_cast<unsigned char>(c)) || c == ' ' || c == '_' || c == '(' ||
           c == ')' || c == ';' || c == '=' || c == ',' || c == '.' || c == '\t';
}

std::size_t rare_bytes(std::string_view run) {
    std::size_t rare = 0;
    for (char c : run) rare += !is_common_byte(c);
    return rare;
}

// Skips a character class starting at `i` ("["); returns the index after its "]", or npos.
std::size_t skip_class(std::string_view pattern, std::size_t i) {
    ++i;
    if (i < pattern.size() && pattern[i] == '^') ++i;
    if (i < pattern.size() && pattern[i] == ']') ++i;  // a leading "]" is a member
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
            std::size_t close = pattern.find(":]", i + 2);
            if (close == std::string_view::npos) return std::string_view::npos;
            i = close + 2;
        } else if (c == ']') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Skips "{n}", "{n,}", "{n,m}" or "{,m}" starting at `i`; npos for a "{" that is plain text
// or anything else, which is left to the engine.
std::size_t skip_counted_quantifier(std::string_view pattern, std::size_t i) {
    std::size_t close = pattern.find('}', i);
    if (close == std::string_view::npos || close == i + 1) return std::string_view::npos;
    for (std::size_t k = i + 1; k < close; ++k) {
        char c = pattern[k];
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != ',' && c != ' ')
            return std::string_view::npos;
    }
    return close + 1;
}

}  // namespace

std::string required_literal(std::string_view pattern) {
    if (pattern.find("(?") != std::string_view::npos ||
        pattern.find("(*") != std::string_view::npos)
        return {};
    std::vector<std::string> runs;
    std::string run;
    auto end_run = [&] {
        if (!run.empty()) runs.push_back(std::move(run));
        run.clear();
    };
    int depth = 0;
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        // One plain byte (possibly escaped) at top level; `next` is the index after it.
        std::optional<char> literal;
        std::size_t next = i + 1;
        if (c == '\\') {
            if (i + 1 >= pattern.size()) return {};
            char escaped = pattern[i + 1];
            next = i + 2;
            if (std::isalnum(static_cast<unsigned char>(escaped))) {
                // Classes and assertions of one letter end the run; escapes that take arguments
                // (\x, \p, \g, \Q, back-references, ...) are not worth reading here.
                if (std::string_view("dDwWsShHvVRbBnrtfeaX").find(escaped) ==
                    std::string_view::npos)
                    return {};
            } else if (static_cast<unsigned char>(escaped) < 0x80) {
                literal = escaped;
            } else {
                return {};
            }
        } else if (c == '[') {
            next = skip_class(pattern, i);
            if (next == std::string_view::npos) return {};
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return {};
            --depth;
        } else if (c == '|') {
            if (depth == 0) return {};
        } else if (c == '{') {
            next = skip_counted_quantifier(pattern, i);
            if (next == std::string_view::npos) return {};
        } else if (c == '.' || c == '^' || c == '$' || is_quantifier_start(c)) {
            // not plain text
        } else if (static_cast<unsigned char>(c) < 0x80 && c != '\n' && c != '#') {
            literal = c;
        }
        // A quantifier after a byte may repeat or drop it: "+" keeps one copy, the others may
        // keep none.
        char after = next < pattern.size() ? pattern[next] : '\0';
        if (depth > 0 || !literal) {
            end_run();
        } else if (is_quantifier_start(after)) {
            end_run();
            if (after == '+') run.push_back(*literal);
            end_run();
        } else {
            run.push_back(*literal);
        }
        i = next;
    }
    end_run();
    std::string best;
    for (std::string& candidate : runs) {
        std::size_t score = rare_bytes(candidate) * 4 + candidate.size();
        if (best.empty() || score > rare_bytes(best) * 4 + best.size()) best = std::move(candidate);
    }
    return best;
}

}  // namespace moxel
