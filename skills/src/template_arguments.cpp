/*
 * Does the text work of a template call in separate steps: split the message into name and
 * argument text, cut the front matter off the template, split the argument text into words and put
 * those words into the body. No step keeps state between calls. The invocation and the stripped
 * body are views into the caller's text, which must outlive them.
 */
#include "skills/src/template_arguments.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/src/unicode_space.h"

namespace moxel {
namespace {

// A non-negative decimal number, a leading "+" allowed; nothing for anything else, overflow
// included.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    // from_chars takes no plus sign, so one is removed first; "++2" and "-1" still fail.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: "2x" gives 2 without an error but stops early, while a number beyond
    // 64 bits is consumed whole and reports an error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_joined(std::string& out, const std::vector<std::string>& arguments, std::size_t first,
                   std::size_t count) {
    // Comparing the distance i - first avoids the sum first + count, which could overflow for a
    // large count.
    for (std::size_t i = first; i < arguments.size() && i - first < count; ++i) {
        if (i != first) out += ' ';
        out += arguments[i];
    }
}

// Handles the expression of "${expression}"; false when it is not a "@:" slice and the whole
// form must be copied as written.
bool append_slice(std::string& out, std::string_view expression,
                  const std::vector<std::string>& arguments) {
    if (!expression.starts_with("@:")) return false;
    expression.remove_prefix(2);
    const std::size_t colon = expression.find(':');
    const auto start = parse_count(expression.substr(0, colon));
    if (!start) return false;
    std::optional<std::uint64_t> length;
    // A length that does not parse leaves the slice open-ended, so "2:x" and "2:1:5" act like "2".
    // A bad start, by contrast, rejects the whole form.
    if (colon != std::string_view::npos) length = parse_count(expression.substr(colon + 1));

    // Positions count from 1, and 0 means the same as 1.
    const std::uint64_t first = *start == 0 ? 0 : *start - 1;
    // A start past the end is still a valid slice, so the form is replaced by nothing: with three
    // arguments "${@:4}" gives first = 3 and vanishes.
    if (first >= arguments.size()) return true;
    const std::size_t available = arguments.size() - static_cast<std::size_t>(first);
    // For "${@:2:9}" and three arguments, first is 1 and available is 2, so the length 9 is cut to
    // 2.
    const std::size_t count =
        length && *length < available ? static_cast<std::size_t>(*length) : available;
    append_joined(out, arguments, static_cast<std::size_t>(first), count);
    return true;
}

}  // namespace

std::optional<TemplateInvocation> parse_template_invocation(std::string_view message) {
    message = trim_unicode_space(message);
    if (!message.starts_with('/')) return std::nullopt;
    message.remove_prefix(1);
    for (std::size_t pos = 0; pos < message.size(); ++pos) {
        if (const std::size_t space = unicode_space_length_at(message.substr(pos))) {
            if (pos == 0) return std::nullopt;
            // The separator may be several bytes long, so its own length is skipped. Further white
            // space stays in the argument text for the splitter to drop.
            return TemplateInvocation{message.substr(0, pos), message.substr(pos + space)};
        }
    }
    if (message.empty()) return std::nullopt;
    return TemplateInvocation{message, {}};
}

std::string_view strip_template_frontmatter(std::string_view text) {
    if (!text.starts_with("---")) return text;
    const std::size_t opening_end = text.find('\n', 3);
    if (opening_end == std::string_view::npos) return text;
    // The search starts on the opening line's own line feed so that an empty block is found: in
    // "---\n---\nBody" both opening_end and closing are 3, and the body starts at 8.
    const std::size_t closing = text.find("\n---", opening_end);
    if (closing == std::string_view::npos) return text;
    const std::size_t closing_end = text.find('\n', closing + 4);
    if (closing_end == std::string_view::npos) return text;
    return text.substr(closing_end + 1);
}

std::vector<std::string> split_template_arguments(std::string_view text) {
    std::vector<std::string> arguments;
    std::string current;
    // Tells an empty argument from no argument: a pair of quotes sets it without adding a byte,
    // while white space alone leaves it false.
    bool started = false;
    bool in_single = false;
    bool in_double = false;

    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        // This must come before the quote test, or an escaped quote would close the group. Outside
        // double quotes a backslash is an ordinary byte.
        if (c == '\\' && in_double) {
            // The escaped character goes in literally; its remaining bytes, if any, follow as
            // ordinary bytes.
            if (pos + 1 < text.size()) current += text[pos + 1];
            // For a backslash at the very end this steps one past the size; the loop ends and the
            // backslash is dropped.
            pos += 2;
            continue;
        }
        if (c == '"' && !in_single) {
            in_double = !in_double;
            started = true;
            ++pos;
            continue;
        }
        if (c == '\'' && !in_double) {
            in_single = !in_single;
            started = true;
            ++pos;
            continue;
        }
        if (!in_single && !in_double) {
            if (const std::size_t space = unicode_space_length_at(text.substr(pos))) {
                if (started) arguments.push_back(std::move(current));
                current.clear();
                started = false;
                pos += space;
                continue;
            }
        }
        current += c;
        started = true;
        ++pos;
    }
    // An unclosed quote is no error: what was gathered up to the end becomes the last argument.
    if (started) arguments.push_back(std::move(current));
    return arguments;
}

std::string substitute_template_arguments(std::string_view body,
                                          const std::vector<std::string>& arguments) {
    constexpr std::string_view kArguments = "$ARGUMENTS";
    std::string out;
    out.reserve(body.size());

    std::size_t pos = 0;
    while (pos < body.size()) {
        const char c = body[pos];
        if (c != '$') {
            out += c;
            ++pos;
            continue;
        }
        const std::string_view rest = body.substr(pos);
        if (rest.starts_with("${")) {
            const std::size_t close = rest.find('}', 2);
            if (close != std::string_view::npos) {
                // append_slice returns false before it writes anything, so the form can be copied
                // whole. An unclosed "${" skips this block and its dollar sign is copied at the
                // end of the loop.
                if (!append_slice(out, rest.substr(2, close - 2), arguments)) {
                    out += rest.substr(0, close + 1);
                }
                pos += close + 1;
                continue;
            }
        }
        // No word boundary is required: "$ARGUMENTSx" becomes the arguments followed by "x".
        if (rest.starts_with(kArguments)) {
            append_joined(out, arguments, 0, arguments.size());
            pos += kArguments.size();
            continue;
        }
        if (rest.starts_with("$@")) {
            append_joined(out, arguments, 0, arguments.size());
            pos += 2;
            continue;
        }
        // The whole run of digits is one index, so "$12" is the twelfth argument and not the first
        // followed by "2". An index of 0, past the end or too large to parse is removed with
        // nothing in its place.
        if (rest.size() > 1 && is_digit(rest[1])) {
            std::size_t end = 1;
            while (end < rest.size() && is_digit(rest[end])) ++end;
            const auto index = parse_count(rest.substr(1, end - 1));
            if (index && *index >= 1 && *index <= arguments.size()) {
                out += arguments[static_cast<std::size_t>(*index - 1)];
            }
            pos += end;
            continue;
        }
        out += '$';
        ++pos;
    }
    return out;
}

}  // namespace moxel
