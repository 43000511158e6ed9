/*
 * Answers whether a text satisfies a named string format by looking the name up in one table of
 * predicates and running the predicate found there. The date and time parsers move a cursor that
 * the caller passes in, and the functions that wrap them demand that it ends at the end of the
 * text; that is how date-time chains both. Email builds on the host name and IP checks, and the
 * relative pointer on the absolute one. URI formats go through patterns compiled on first use and
 * kept for the life of the process.
 */
#include "json-schema/src/json_schema_format.h"

#include <arpa/inet.h>

#include <array>
#include <string>

#include "json-schema/src/json_schema_regex.h"
#include "platform/src/regex.h"

namespace moxel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads exactly `count` digits at `pos` as a number.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    // The length test comes first, so the loop can index without further checks. On failure pos
    // stays where it was but value may hold a partial number, so callers use value only after a
    // true result.
    if (pos + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (!is_digit(c)) return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char wanted) {
    if (pos >= text.size() || text[pos] != wanted) return false;
    ++pos;
    return true;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// full-date of RFC 3339.
bool parse_date(std::string_view text, std::size_t& pos) {
    int year = 0, month = 0, day = 0;
    if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
        !read_digits(text, pos, 2, day))
        return false;
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be proven to lie in 1 to 12 before it is used to index kDays below.
    if (month < 1 || month > 12 || day < 1) return false;
    // 2024-02-29 passes because the leap year gives 29 days. 1900-02-29 fails: 1900 divides by 100
    // but not by 400, so the table's 28 applies.
    const int last = month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
    return day <= last;
}

// full-time of RFC 3339: the offset is required, "T" and "Z" in either case.
bool parse_time(std::string_view text, std::size_t& pos) {
    int hour = 0, minute = 0, second = 0;
    if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, second))
        return false;
    // 60 is a leap second.
    if (hour > 23 || minute > 59 || second > 60) return false;
    // The fraction is optional and may have any number of digits, but a dot needs at least one:
    // "12:00:00.5Z" passes and "12:00:00.Z" does not.
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        if (pos == start) return false;
    }
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
        ++pos;
        return true;
    }
    // Without a Z a signed numeric offset must follow, so a time that stops after its seconds or
    // fraction fails here.
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return false;
    ++pos;
    int offset_hour = 0, offset_minute = 0;
    if (!read_digits(text, pos, 2, offset_hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, offset_minute))
        return false;
    return offset_hour <= 23 && offset_minute <= 59;
}

bool is_date(std::string_view text) {
    std::size_t pos = 0;
    return parse_date(text, pos) && pos == text.size();
}

bool is_time(std::string_view text) {
    std::size_t pos = 0;
    return parse_time(text, pos) && pos == text.size();
}

bool is_date_time(std::string_view text) {
    std::size_t pos = 0;
    // parse_date leaves pos just behind the day, where the separator must stand. A space in its
    // place is refused.
    if (!parse_date(text, pos) || pos >= text.size() || (text[pos] != 'T' && text[pos] != 't'))
        return false;
    ++pos;
    return parse_time(text, pos) && pos == text.size();
}

// RFC 1123 host names: dot-separated labels of letters, digits and inner hyphens, at most 63
// characters each and 253 in all.
bool is_hostname(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        // After a trailing dot start equals the text size, which substr still permits. The label
        // is then empty and rejected, as it is for two dots in a row.
        std::string_view label = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Dotted decimal, four parts of 0 to 255, no leading zeros (they would read as octal elsewhere).
bool is_ipv4(std::string_view text) {
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t start = pos;
        int value = 0;
        // Stopping after four digits keeps value at 9999 or less, so a long run of digits cannot
        // overflow it. The fourth digit is read only to make length exceed 3 and fail below.
        while (pos < text.size() && is_digit(text[pos]) && pos - start < 4)
            value = value * 10 + (text[pos++] - '0');
        const std::size_t length = pos - start;
        if (length == 0 || length > 3 || value > 255 || (length > 1 && text[start] == '0'))
            return false;
        // The fourth part must end the text; the earlier ones must be followed by a dot.
        if (++parts == 4) return pos == text.size();
        if (!expect(text, pos, '.')) return false;
    }
}

bool is_ipv6(std::string_view text) {
    // Zone identifiers and other extras are not part of the format.
    if (text.size() >= INET6_ADDRSTRLEN) return false;
    // inet_pton reads a null-terminated string, which a string_view does not promise to be.
    const std::string terminated(text);
    in6_addr address{};
    return inet_pton(AF_INET6, terminated.c_str(), &address) == 1;
}

bool is_email(std::string_view text) {
    // The last @ divides the parts, since a quoted local part may contain one itself. The test
    // below guarantees that neither part is empty, so front() and back() are valid on both.
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
        // Where char is signed, bytes from 0x80 up are negative and would look like control
        // characters without the cast. With it, UTF-8 text passes.
        for (char c : local.substr(1, local.size() - 2))
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    } else {
        // dot-atom: atext runs separated by single dots.
        static constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
        if (local.front() == '.' || local.back() == '.' ||
            local.find("..") != std::string_view::npos)
            return false;
        // Bytes from 0x80 up are accepted here too, so unquoted local parts may hold UTF-8.
        // Spaces, quotes and a further @ fall through to the rejection.
        for (char c : local)
            if (!is_alpha(c) && !is_digit(c) && c != '.' &&
                kSpecials.find(c) == std::string_view::npos && static_cast<unsigned char>(c) < 0x80)
                return false;
    }
    // A bracketed domain is an IP literal, not a host name. The substr(5) below drops the "IPv6:"
    // prefix, which is matched with exactly this case.
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
        const std::string_view literal = domain.substr(1, domain.size() - 2);
        if (literal.starts_with("IPv6:")) return is_ipv6(literal.substr(5));
        return is_ipv4(literal);
    }
    return is_hostname(domain);
}

bool is_json_pointer(std::string_view text) {
    if (text.empty()) return true;
    if (text.front() != '/') return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '~') continue;
        // A tilde is valid only as ~0 or ~1: "/a~1b" passes, "/a~2" and "/a~" fail.
        if (i + 1 >= text.size() || (text[i + 1] != '0' && text[i + 1] != '1')) return false;
        ++i;
    }
    return true;
}

bool is_relative_json_pointer(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    // The leading count is required and has no extra zeros: "0" is fine, "01" and "/a" are not.
    // The digits are never converted, so their number is not limited.
    if (pos == 0 || (pos > 1 && text[0] == '0')) return false;
    const std::string_view rest = text.substr(pos);
    // An empty rest is a valid pointer, so a bare "1" passes, as do "1/a" and "0#".
    return rest == "#" || is_json_pointer(rest);
}

// RFC 3986 grammar. The alternatives are unambiguous enough that matching stays linear.
constexpr std::string_view kUriParts =
    "(?(DEFINE)"
    "(?<pct>%[0-9A-Fa-f]{2})"
    "(?<unreserved>[A-Za-z0-9\\-._~])"
    "(?<subdelims>[!$&'()*+,;=])"
    "(?<pchar>(?&unreserved)|(?&pct)|(?&subdelims)|[:@])"
    "(?<authority>(?:(?:(?&unreserved)|(?&pct)|(?&subdelims)|:)*+@)?"
    "(?:\\[(?:[0-9A-Fa-f:.]++|v[0-9A-Fa-f]++\\.(?:(?&unreserved)|(?&subdelims)|:)++)\\]"
    "|(?:(?&unreserved)|(?&pct)|(?&subdelims))*+)(?::[0-9]*+)?)"
    "(?<tail>(?:\\?(?:(?&pchar)|[/?])*+)?(?:\\#(?:(?&pchar)|[/?])*+)?)"
    ")";

// The DEFINE group in kUriParts matches nothing by itself; it only names the pieces that (?&name)
// calls. The possessive quantifiers never give characters back, which curbs backtracking. Null
// means that the pattern did not compile.
const Regex* uri_regex() {
    static const auto regex =
        Regex::compile(std::string("^") + std::string(kUriParts) +
                       "[A-Za-z][A-Za-z0-9+\\-.]*+:"
                       "(?://(?&authority)(?:/(?&pchar)*+)*+|/?(?:(?&pchar)++(?:/(?&pchar)*+)*+)?)"
                       "(?&tail)$");
    return regex ? &*regex : nullptr;
}

// The alternatives are an authority, an absolute path, a path whose first segment has no colon,
// and nothing at all. The colon is barred because it would read as the end of a scheme: "1a:b"
// fails while "./a:b" passes. The empty text is a valid reference.
const Regex* relative_reference_regex() {
    static const auto regex =
        Regex::compile(std::string("^") + std::string(kUriParts) +
                       "(?://(?&authority)(?:/(?&pchar)*+)*+"
                       "|/(?:(?&pchar)++(?:/(?&pchar)*+)*+)?"
                       "|(?:(?&unreserved)|(?&pct)|(?&subdelims)|@)++(?:/(?&pchar)*+)*+"
                       "|)"
                       "(?&tail)$");
    return regex ? &*regex : nullptr;
}

// A missing regex and a match that ends in an error both count as no match.
bool full_match(const Regex* regex, std::string_view text) {
    return regex && regex->matches(text).value_or(false);
}

bool is_uri(std::string_view text) { return full_match(uri_regex(), text); }

bool is_uri_reference(std::string_view text) {
    return is_uri(text) || full_match(relative_reference_regex(), text);
}

// Compiles with the options that compile_json_schema_pattern uses, so both judge a pattern by the
// same syntax. The result is dropped and does not enter that function's cache.
bool is_regex(std::string_view text) {
    return Regex::compile(text, json_schema_regex_options()).has_value();
}

struct FormatCheck {
    std::string_view name;
    bool (*check)(std::string_view);
};

// Both public functions read this table, so a row added here makes a format checked and gives it
// its predicate in one step.
constexpr FormatCheck kFormats[] = {
    {"date-time", is_date_time},
    {"date", is_date},
    {"time", is_time},
    {"email", is_email},
    {"hostname", is_hostname},
    {"ipv4", is_ipv4},
    {"ipv6", is_ipv6},
    {"uri", is_uri},
    {"uri-reference", is_uri_reference},
    {"json-pointer", is_json_pointer},
    {"relative-json-pointer", is_relative_json_pointer},
    {"regex", is_regex},
};

}  // namespace

bool is_checked_format(std::string_view format) {
    for (const FormatCheck& entry : kFormats)
        if (entry.name == format) return true;
    return false;
}

// Names are compared exactly, case included. A true result for an unknown name is no verdict on
// the text; is_checked_format tells the two cases apart.
bool matches_format(std::string_view format, std::string_view text) {
    for (const FormatCheck& entry : kFormats)
        if (entry.name == format) return entry.check(text);
    return true;
}

}  // namespace moxel
