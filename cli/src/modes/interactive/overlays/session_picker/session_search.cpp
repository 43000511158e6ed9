/*
 * Tests saved sessions against a typed query. parse_search_query turns the query into a pattern, a
 * list of tokens or a query that matches nothing; load_session_search_text reads a session file
 * into one long text; session_match_score then compares the two and gives a score, where lower is
 * better. Tokens are matched against the lowered text, patterns against the text as written.
 */
#include "cli/src/modes/interactive/overlays/session_picker/session_search.h"

#include "platform/src/unicode_case.h"
#include "platform/src/unicode_space.h"
#include "session/src/session_line_reader.h"
#include "session/src/session_peek.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

constexpr std::string_view regex_prefix = "re:";

// Runs the whole text as white-space separated words.
std::vector<SearchToken> split_words(std::string_view text) {
    std::vector<SearchToken> words;
    std::string word;
    auto finish = [&] {
        if (!word.empty()) words.push_back({false, to_lower_full(word)});
        word.clear();
    };
    std::size_t at = 0;
    while (at < text.size()) {
        if (const std::size_t space = unicode_space_length_at(text.substr(at))) {
            finish();
            at += space;
            continue;
        }
        word += text[at++];
    }
    finish();
    return words;
}

// A quote switches between words and phrase and also ends what came before it, so ab"Cd  e" gives
// the fuzzy word ab and the phrase cd e. When the last quote stays open, the tokens gathered so
// far are thrown away and split_words takes the query from the start.
std::vector<SearchToken> parse_tokens(std::string_view query) {
    std::vector<SearchToken> tokens;
    std::string current;
    bool in_phrase = false;
    auto finish = [&](bool phrase) {
        const std::string_view trimmed = trim_unicode_space(current);
        if (!trimmed.empty()) {
            const std::string lowered = to_lower_full(trimmed);
            // Phrases are collapsed in the same way as the session text they are looked up in;
            // otherwise a phrase with two blanks in a row could never match.
            tokens.push_back({phrase, phrase ? collapse_white_space(lowered) : lowered});
        }
        current.clear();
    };
    std::size_t at = 0;
    while (at < query.size()) {
        if (query[at] == '"') {
            finish(in_phrase);
            in_phrase = !in_phrase;
            ++at;
            continue;
        }
        if (!in_phrase) {
            if (const std::size_t space = unicode_space_length_at(query.substr(at))) {
                finish(false);
                at += space;
                continue;
            }
        }
        current += query[at++];
    }
    // An unclosed quote: the whole query is plain words, the quote character kept.
    if (in_phrase) return split_words(query);
    finish(false);
    return tokens;
}

bool is_word_separator(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-' || c == '.' || c == '/' ||
           c == ':' || c == '_';
}

}  // namespace

SearchQuery parse_search_query(std::string_view query) {
    query = trim_unicode_space(query);
    SearchQuery parsed;
    if (query.starts_with(regex_prefix)) {
        // Set before the checks, so that re: with nothing after it, or with a pattern that doesn't
        // compile, matches no session.
        parsed.kind = SearchQuery::Kind::NoMatch;
        const std::string_view pattern = trim_unicode_space(query.substr(regex_prefix.size()));
        if (pattern.empty()) return parsed;
        RegexOptions options;
        options.caseless = true;
        auto compiled = Regex::compile(pattern, options);
        if (!compiled) return parsed;
        parsed.kind = SearchQuery::Kind::Regex;
        parsed.regex = std::move(*compiled);
        return parsed;
    }
    // A query of just two quotes leaves no tokens, and session_match_score then accepts each
    // session with the score 0.
    parsed.tokens = parse_tokens(query);
    return parsed;
}

// Takes the earliest place for each wanted character in a single pass, without trying for a better
// fit further on. Neighbouring matches earn 5, then 10, 15 and so on; a gap costs 2 per skipped
// character, each match costs a tenth of its position, and one at the start or after a separator
// earns 10. So ab in a-b scores -10 + 2 + 0.2 - 10 = -17.8, and ab in ab scores -10 - 5 + 0.1 -
// 100 = -114.9.
std::optional<double> fuzzy_score(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return 0.0;
    const std::u32string wanted = decode_code_points_lossy(pattern);
    std::size_t found = 0;
    double score = 0;
    std::optional<std::size_t> last_match;
    std::size_t run = 0;
    char32_t previous = 0;
    std::size_t position = 0;  // in characters
    for (std::size_t at = 0; at < text.size(); ++position) {
        std::size_t length = 1;
        char32_t c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) c = decode_code_point(text, at, length).value_or(U'\uFFFD');
        at += length;
        if (c == wanted[found]) {
            if (last_match && *last_match + 1 == position) {
                score -= 5.0 * static_cast<double>(run) + 5.0;
                ++run;
            } else if (!last_match) {
                run = 0;
            } else {
                run = 0;
                score += 2.0 * static_cast<double>(position - *last_match - 1);
            }
            score += static_cast<double>(position) * 0.1;
            if (position == 0 || is_word_separator(previous)) score -= 10.0;
            last_match = position;
            if (++found == wanted.size()) break;
        }
        previous = c;
    }
    if (found < wanted.size()) return std::nullopt;
    if (pattern == text) score -= 100.0;
    return score;
}

std::string collapse_white_space(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    bool pending_blank = false;
    std::size_t at = 0;
    while (at < text.size()) {
        if (const std::size_t space = unicode_space_length_at(text.substr(at))) {
            // A blank is only noted here and written when another character follows, which drops
            // white space at both ends. Letter case is left alone; the callers here pass text that
            // is already lowered.
            pending_blank = !collapsed.empty();
            at += space;
            continue;
        }
        if (pending_blank) collapsed += ' ';
        pending_blank = false;
        collapsed += text[at++];
    }
    return collapsed;
}

std::string read_session_message_text(const std::filesystem::path& path) {
    std::string joined;
    auto reader = SessionLineReader::open(path);
    if (!reader) return joined;
    while (true) {
        auto line = reader->next_nonblank_line();
        // A read error ends the loop just like the end of the file, and the text gathered so far
        // is kept.
        if (!line || !*line) break;
        auto entry = parse_peek_entry((*line)->text);
        if (!entry || entry->type != "message" || !entry->message) continue;
        const std::string text = peek_message_text(*entry->message);
        if (text.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += text;
    }
    return joined;
}

SessionSearchText load_session_search_text(const SessionSummary& summary) {
    SessionSearchText text;
    // The order counts: phrases and patterns score by how far in they are found, so a hit in the
    // id or the name scores better than one in a message, and the cwd comes last.
    text.haystack = summary.id + ' ' + summary.name.value_or("") + ' ' +
                    read_session_message_text(summary.path) + ' ' + summary.cwd;
    text.lowered = to_lower_full(text.haystack);
    return text;
}

// Every token has to match, and their scores are added up. `text` isn't const because the first
// phrase fills `collapsed`, which later searches of the same session use again.
std::optional<double> session_match_score(SessionSearchText& text, const SearchQuery& query) {
    switch (query.kind) {
        case SearchQuery::Kind::NoMatch:
            return std::nullopt;
        case SearchQuery::Kind::Regex: {
            auto found = query.regex->find(text.haystack);
            if (!found || !*found) return std::nullopt;
            return static_cast<double>((*found)->span().begin) * 0.1;
        }
        case SearchQuery::Kind::Tokens:
            break;
    }
    double total = 0;
    for (const auto& token : query.tokens) {
        if (token.phrase) {
            if (!text.collapsed) text.collapsed = collapse_white_space(text.lowered);
            const std::size_t at = text.collapsed->find(token.text);
            if (at == std::string::npos) return std::nullopt;
            total += static_cast<double>(at) * 0.1;
            continue;
        }
        auto score = fuzzy_score(token.text, text.lowered);
        if (!score) return std::nullopt;
        total += *score;
    }
    return total;
}

}  // namespace moxel
