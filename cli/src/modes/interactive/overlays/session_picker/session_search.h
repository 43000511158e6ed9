#pragma once
// Searching saved sessions by their whole conversation: the query language of the session picker
// (fuzzy words, quoted phrases, "re:" patterns), the fuzzy score, and the per-session texts that
// a search reads once and keeps.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/regex.h"
#include "session/src/session_listing.h"

namespace moxel {

struct SearchToken {
    bool phrase = false;
    std::string text;  // lowercased; a phrase also has its white space collapsed
};

struct SearchQuery {
    enum class Kind { Tokens, Regex, NoMatch };
    Kind kind = Kind::Tokens;
    std::vector<SearchToken> tokens;
    std::optional<Regex> regex;  // caseless
};

// The query as typed, trimmed and not empty.
SearchQuery parse_search_query(std::string_view query);

// The fuzzy score of `pattern` in `text` (both compared character by character); lower is
// better, none when not every character of the pattern occurs in order.
std::optional<double> fuzzy_score(std::string_view pattern, std::string_view text);

// What a search reads of one session, loaded on its first search and kept.
struct SessionSearchText {
    std::string haystack;  // the id, the name, every message text and the cwd
    std::string lowered;
    std::optional<std::string> collapsed;  // lowered, white space runs as single blanks
};

// The text of every message entry of the file, joined with blanks; empty when unreadable.
std::string read_session_message_text(const std::filesystem::path& path);
SessionSearchText load_session_search_text(const SessionSummary& summary);

// Lower-cased with runs of white space made one blank, trimmed.
std::string collapse_white_space(std::string_view text);

// The search test: the score when the session matches (lower is better).
std::optional<double> session_match_score(SessionSearchText& text, const SearchQuery& query);

}  // namespace moxel
