#include "ai/src/partial_json.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "platform/src/json_depth.h"
#include "platform/src/log.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {

namespace {

constexpr std::size_t kMaxAttempts = 8192;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code point of the (valid) UTF-8 sequence at `pos`; `length` receives its byte count.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
    unsigned char lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t c = lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length && pos + i < text.size(); ++i) {
        c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    }
    return c;
}

// Bytes of the run of white-space characters at the end of the text.
std::size_t trailing_white_space_bytes(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && is_continuation(text[start])) --start;
        std::size_t length = 0;
        if (!is_unicode_space(decode_at(text, start, length))) break;
        end = start;
    }
    return text.size() - end;
}

std::size_t count_chars(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return !is_continuation(c); }));
}

std::optional<Json> parse_strictly(std::string_view text) {
    Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the whole text is one number by the JSON grammar.
bool is_json_number(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < n && is_digit(text[i])) ++i;
        return i > from;
    };
    if (i < n && text[i] == '-') ++i;
    if (i < n && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == n;
}

// A number beyond the range of a double becomes the largest double of its sign. The JSON reader
// refuses such numbers, which would make a complete argument text lose its other members.
std::optional<double> overflowing_number(std::string_view number) {
    if (!is_json_number(number)) return std::nullopt;
    const double value = std::strtod(std::string(number).c_str(), nullptr);
    if (!std::isinf(value)) return std::nullopt;
    return std::copysign(std::numeric_limits<double>::max(), value);
}

// A number token's value, with overflowing numbers clamped as above.
std::optional<Json> parse_number(std::string_view number) {
    if (auto value = parse_strictly(number)) return value;
    if (auto clamped = overflowing_number(number)) return Json(*clamped);
    return std::nullopt;
}

bool is_number_byte(char c) {
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The text with every number outside strings that overflows a double written as the largest
// double of its sign; nothing when there is none.
std::optional<std::string> with_overflowing_numbers_clamped(std::string_view text) {
    std::optional<std::string> out;
    std::size_t copied = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            continue;
        }
        if (!is_digit(c) && c != '-') continue;
        if (i > 0 &&
            (is_number_byte(text[i - 1]) || std::isalpha(static_cast<unsigned char>(text[i - 1]))))
            continue;
        std::size_t end = i;
        while (end < n && is_number_byte(text[end])) ++end;
        if (auto clamped = overflowing_number(text.substr(i, end - i))) {
            if (!out) out.emplace();
            out->append(text, copied, i - copied);
            write_json_double(*out, *clamped);
            copied = end;
        }
        i = end - 1;
    }
    if (out) out->append(text, copied);
    return out;
}

// Two pieces of text read as one, without copying them together.
struct JoinedText {
    std::string_view head;
    std::string_view tail;

    class Iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;
        Iterator(const JoinedText* text, std::size_t pos) : text_(text), pos_(pos) {}
        reference operator*() const {
            return pos_ < text_->head.size() ? text_->head[pos_]
                                             : text_->tail[pos_ - text_->head.size()];
        }
        Iterator& operator++() {
            ++pos_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++pos_;
            return old;
        }
        bool operator==(const Iterator& other) const { return pos_ == other.pos_; }

      private:
        const JoinedText* text_ = nullptr;
        std::size_t pos_ = 0;
    };

    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, head.size() + tail.size()); }
};

// Parses without building anything and reports where it failed: the count of bytes read when
// the parser gave up (one more than the length when it ran out of text), or nothing.
struct ErrorPosition : nlohmann::json_sax<Json> {
    std::optional<std::size_t> position;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t at, const std::string&,
                     const nlohmann::detail::exception&) override {
        position = at;
        return false;
    }
};

std::optional<std::size_t> json_error_position(const JoinedText& text) {
    ErrorPosition handler;
    Json::sax_parse(text.begin(), text.end(), &handler);
    return handler.position;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

void append_control_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        default:
            out.append("\\u00");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
    }
}

}  // namespace

std::string repair_json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    // Every byte that matters is ASCII, and the bytes of a multi-byte character are never
    // ASCII, so walking bytes treats each character as a whole.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        unsigned char u = static_cast<unsigned char>(c);
        if (!in_string) {
            out.push_back(c);
            in_string = c == '"';
        } else if (c == '"') {
            out.push_back(c);
            in_string = false;
        } else if (c == '\\') {
            char next = i + 1 < text.size() ? text[i + 1] : '\0';
            if (next && std::string_view("\"\\/bfnrt").find(next) != std::string_view::npos) {
                out.append(text.substr(i, 2));
                ++i;
            } else if (next == 'u' && i + 5 < text.size() && is_hex(text[i + 2]) &&
                       is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5])) {
                out.append(text.substr(i, 6));
                i += 5;
            } else {
                out.append("\\\\");
            }
        } else if (u < 0x20) {
            append_control_escape(out, u);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<Json> parse_partial_json(std::string_view text) {
    const std::size_t n = count_chars(text);
    const std::size_t attempts = std::min(n, kMaxAttempts);
    if (attempts == 0) return std::nullopt;
    const std::size_t shortest = n - attempts + 1;

    // One forward scan records the state after every prefix that an attempt will use. The stack
    // of open brackets is a tree of nodes, so that each recorded state is one index.
    struct Bracket {
        char open;
        int parent;
    };
    struct ScanState {
        int top = -1;
        int depth = 0;
        bool in_string = false;
        bool escape = false;
        bool rejected = false;
    };
    struct Prefix {
        std::size_t bytes = 0;
        ScanState state;
    };
    std::vector<Bracket> brackets;
    std::vector<Prefix> prefixes(attempts);  // [i]: the first shortest + i characters
    ScanState s;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_continuation(c)) continue;
        if (chars >= shortest) prefixes[chars - shortest] = {i, s};
        ++chars;
        if (s.rejected) continue;
        if (s.in_string) {
            if (s.escape) {
                s.escape = false;
            } else if (c == '"') {
                s.in_string = false;
            } else if (c == '\\') {
                s.escape = true;
            }
        } else if (c == '"') {
            s.in_string = true;
        } else if (c == '{' || c == '[') {
            // Too deep for any reader: no prefix that holds this bracket can be used.
            if (++s.depth > kMaxJsonDepth) s.rejected = true;
            brackets.push_back({c, s.top});
            s.top = static_cast<int>(brackets.size()) - 1;
        } else if (c == '}' || c == ']') {
            if (s.top < 0 || brackets[s.top].open != (c == '}' ? '{' : '[')) {
                s.rejected = true;
            } else {
                s.top = brackets[s.top].parent;
                --s.depth;
            }
        }
    }
    prefixes[n - shortest] = {text.size(), s};

    // Each completed text is text[0, kept) followed by a short tail, read in place. When a parse
    // fails inside the kept bytes, every later attempt that keeps at least as many bytes fails
    // at the same byte, and is skipped.
    std::optional<std::size_t> failing_from;
    std::string tail;
    for (std::size_t k = 0; k < attempts; ++k) {
        const Prefix& prefix = prefixes[n - k - shortest];
        const ScanState& state = prefix.state;
        if (state.rejected) continue;
        std::size_t kept = prefix.bytes;
        tail.clear();
        if (state.in_string) {
            if (state.escape) --kept;  // the lone backslash
            tail.push_back('"');
        } else {
            kept -= trailing_white_space_bytes(text.substr(0, kept));
            if (kept > 0 && text[kept - 1] == ',') {
                --kept;
                kept -= trailing_white_space_bytes(text.substr(0, kept));
            } else if (kept > 0 && text[kept - 1] == ':') {
                tail.append("null");
            }
        }
        for (int node = state.top; node >= 0; node = brackets[node].parent) {
            tail.push_back(brackets[node].open == '{' ? '}' : ']');
        }
        if (failing_from && kept >= *failing_from) continue;
        JoinedText completed{text.substr(0, kept), tail};
        if (auto failed_at = json_error_position(completed)) {
            if (*failed_at <= kept) failing_from = *failed_at;
            continue;
        }
        Json value =
            Json::parse(completed.begin(), completed.end(), nullptr, /*allow_exceptions=*/false);
        if (value.is_object() || value.is_array()) return value;
    }
    return std::nullopt;
}

Json parse_tool_arguments(std::string_view text) {
    std::string decoded;
    if (!is_valid_utf8(text)) {
        decoded = decode_utf8_lossy(text);
        text = decoded;
    }
    text = trim_unicode_space(text);
    if (text.empty()) return Json::object();
    if (auto too_deep = json_too_deep_at(text)) {
        log_event(LogLevel::warn, "moxel::ai", "tool call arguments refused",
                  {{"error", json_depth_error(text, *too_deep)}});
        return Json::object();
    }
    std::string clamped;
    if (auto changed = with_overflowing_numbers_clamped(text)) {
        clamped = std::move(*changed);
        text = clamped;
    }
    if (auto value = parse_strictly(text)) return std::move(*value);
    std::string repaired = repair_json_text(text);
    if (auto value = parse_strictly(repaired)) return std::move(*value);
    if (auto value = parse_partial_json(text)) return std::move(*value);
    if (auto value = parse_partial_json(repaired)) return std::move(*value);
    return Json::object();
}

namespace {

// Characters from byte `from` to byte `to`, counted only as far as the attempt limit.
std::size_t chars_between(std::string_view text, std::size_t from, std::size_t to) {
    if (to - from >= 4 * kMaxAttempts) return kMaxAttempts;  // at most four bytes a character
    return count_chars(text.substr(from, to - from));
}

// An incremental JSON parser that keeps the values built so far and knows, at every byte, what
// the partial parse of the text up to there gives. It follows the text while the text is the
// beginning of well-formed JSON and stops at the first byte that no well-formed JSON could have
// there (`fatal`).
struct JsonPrefixParser {
    enum class Expect { Value, ValueOrClose, KeyOrClose, Key, Colon, CommaOrClose, Done };
    enum class Token { None, String, Number, Literal };
    enum class Escape { None, Backslash, Unicode, AfterHigh, AfterHighBackslash, LowUnicode };
    enum class Digits { Minus, Zero, Int, Dot, Frac, Exp, ExpSign, ExpDigits };

    struct Frame {
        Json container;
        std::string key;            // objects: the key of the member being read
        std::size_t key_quote = 0;  // objects: byte offset of the opening quote of that key
    };

    std::string text;
    std::size_t parsed = 0;        // bytes of `text` followed so far
    std::size_t utf8_checked = 0;  // bytes of `text` known to be whole valid characters
    bool invalid_utf8 = false;
    std::optional<std::size_t> fatal;
    bool fatal_in_string = false;

    std::vector<Frame> frames;
    Expect expect = Expect::Value;
    std::optional<Json> top;  // the finished top-level value

    Token token = Token::None;
    bool string_is_key = false;
    std::string content;  // a string's decoded characters, or a number's or literal's text
    Escape escape = Escape::None;
    int hex_digits = 0;
    char32_t code = 0;
    char32_t high_surrogate = 0;
    Digits digits = Digits::Int;
    std::string_view literal;
    std::size_t token_start = 0;   // byte offset where a number or literal began
    std::size_t escape_start = 0;  // byte offset of the backslash of an unfinished escape

    void append(std::string_view fragment) {
        text.append(fragment);
        if (!invalid_utf8) {
            std::string_view unchecked = std::string_view(text).substr(utf8_checked);
            std::size_t whole = utf8_complete_prefix(unchecked);
            if (!is_valid_utf8(unchecked.substr(0, whole))) invalid_utf8 = true;
            utf8_checked += whole;
        }
        while (!fatal && parsed < text.size()) {
            if (token == Token::String && escape == Escape::None) {
                // The bulk of a long argument: plain string bytes, copied as one run.
                std::size_t end = parsed;
                while (end < text.size()) {
                    unsigned char c = static_cast<unsigned char>(text[end]);
                    if (c < 0x20 || c == '"' || c == '\\') break;
                    ++end;
                }
                content.append(text, parsed, end - parsed);
                parsed = end;
                if (parsed == text.size()) break;
            }
            step(text[parsed]);
            if (!fatal) ++parsed;
        }
    }

    void fail() {
        fatal = parsed;
        fatal_in_string = token == Token::String;
    }

    void step(char c) {
        switch (token) {
            case Token::String:
                return string_byte(c);
            case Token::Literal:
                if (c != literal[content.size()]) return fail();
                content.push_back(c);
                if (content.size() == literal.size()) {
                    token = Token::None;
                    finish_value(literal == "true"    ? Json(true)
                                 : literal == "false" ? Json(false)
                                                      : Json());
                }
                return;
            case Token::Number:
                if (number_byte(c)) return;
                if (!number_complete()) return fail();
                token = Token::None;
                if (auto number = parse_number(content)) {
                    finish_value(std::move(*number));
                } else {
                    return fail();
                }
                return between(c);
            case Token::None:
                return between(c);
        }
    }

    void between(char c) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return;
        switch (expect) {
            case Expect::Value:
            case Expect::ValueOrClose:
                if (c == '{' || c == '[') {
                    if (frames.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return fail();
                    frames.push_back({c == '{' ? Json::object() : Json::array(), {}, 0});
                    expect = c == '{' ? Expect::KeyOrClose : Expect::ValueOrClose;
                } else if (c == '"') {
                    begin_string(false);
                } else if (c == '-' || (c >= '0' && c <= '9')) {
                    token = Token::Number;
                    token_start = parsed;
                    content.assign(1, c);
                    digits = c == '-' ? Digits::Minus : c == '0' ? Digits::Zero : Digits::Int;
                } else if (c == 't' || c == 'f' || c == 'n') {
                    token = Token::Literal;
                    token_start = parsed;
                    literal = c == 't' ? "true" : c == 'f' ? "false" : "null";
                    content.assign(1, c);
                } else if (c == ']' && expect == Expect::ValueOrClose) {
                    close();
                } else {
                    fail();
                }
                return;
            case Expect::KeyOrClose:
                if (c == '"') return begin_string(true);
                if (c == '}') return close();
                return fail();
            case Expect::Key:
                if (c == '"') return begin_string(true);
                return fail();
            case Expect::Colon:
                if (c == ':') {
                    expect = Expect::Value;
                    return;
                }
                return fail();
            case Expect::CommaOrClose: {
                bool object = frames.back().container.is_object();
                if (c == ',') {
                    expect = object ? Expect::Key : Expect::Value;
                } else if (c == (object ? '}' : ']')) {
                    close();
                } else {
                    fail();
                }
                return;
            }
            case Expect::Done:
                return fail();
        }
    }

    void begin_string(bool is_key) {
        token = Token::String;
        string_is_key = is_key;
        content.clear();
        escape = Escape::None;
        if (is_key) frames.back().key_quote = parsed;
    }

    void string_byte(char c) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (escape) {
            case Escape::None:
                if (c == '"') return end_string();
                if (c == '\\') {
                    escape = Escape::Backslash;
                    escape_start = parsed;
                    return;
                }
                if (u < 0x20) return fail();
                content.push_back(c);
                return;
            case Escape::Backslash: {
                static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
                if (std::size_t at = kFrom.find(c); c && at != std::string_view::npos) {
                    content.push_back(kTo[at]);
                    escape = Escape::None;
                } else if (c == 'u') {
                    escape = Escape::Unicode;
                    hex_digits = 0;
                    code = 0;
                } else {
                    fail();
                }
                return;
            }
            case Escape::Unicode:
            case Escape::LowUnicode:
                if (!is_hex(c)) return fail();
                code = code * 16 + static_cast<char32_t>(hex_value(c));
                if (++hex_digits < 4) return;
                if (escape == Escape::LowUnicode) {
                    if (code < 0xDC00 || code > 0xDFFF) return fail();
                    append_utf8(content,
                                0x10000 + ((high_surrogate - 0xD800) << 10) + (code - 0xDC00));
                    escape = Escape::None;
                } else if (code >= 0xD800 && code <= 0xDBFF) {
                    high_surrogate = code;
                    escape = Escape::AfterHigh;
                } else if (code >= 0xDC00 && code <= 0xDFFF) {
                    fail();
                } else {
                    append_utf8(content, code);
                    escape = Escape::None;
                }
                return;
            case Escape::AfterHigh:
                if (c != '\\') return fail();
                escape = Escape::AfterHighBackslash;
                return;
            case Escape::AfterHighBackslash:
                if (c != 'u') return fail();
                escape = Escape::LowUnicode;
                hex_digits = 0;
                code = 0;
                return;
        }
    }

    void end_string() {
        token = Token::None;
        if (string_is_key) {
            frames.back().key = std::move(content);
            content.clear();
            expect = Expect::Colon;
        } else {
            finish_value(Json(std::move(content)));
            content.clear();
        }
    }

    bool number_byte(char c) {
        bool digit = c >= '0' && c <= '9';
        bool exponent = c == 'e' || c == 'E';
        std::optional<Digits> next;
        switch (digits) {
            case Digits::Minus:
                if (digit) next = c == '0' ? Digits::Zero : Digits::Int;
                break;
            case Digits::Zero:
                if (c == '.') next = Digits::Dot;
                if (exponent) next = Digits::Exp;
                break;
            case Digits::Int:
                if (digit) next = Digits::Int;
                if (c == '.') next = Digits::Dot;
                if (exponent) next = Digits::Exp;
                break;
            case Digits::Dot:
                if (digit) next = Digits::Frac;
                break;
            case Digits::Frac:
                if (digit) next = Digits::Frac;
                if (exponent) next = Digits::Exp;
                break;
            case Digits::Exp:
                if (digit) next = Digits::ExpDigits;
                if (c == '+' || c == '-') next = Digits::ExpSign;
                break;
            case Digits::ExpSign:
            case Digits::ExpDigits:
                if (digit) next = Digits::ExpDigits;
                break;
        }
        if (!next) return false;
        digits = *next;
        content.push_back(c);
        return true;
    }

    bool number_complete() const {
        return digits == Digits::Zero || digits == Digits::Int || digits == Digits::Frac ||
               digits == Digits::ExpDigits;
    }

    // The length of the longest beginning of the number being read that is a number itself.
    std::size_t number_so_far_length() const {
        switch (digits) {
            case Digits::Minus:
                return 0;
            case Digits::Dot:
            case Digits::Exp:
                return content.size() - 1;
            case Digits::ExpSign:
                return content.size() - 2;
            default:
                return content.size();
        }
    }

    std::optional<Json> number_so_far() const {
        if (number_so_far_length() == 0) return std::nullopt;
        return parse_number(std::string_view(content).substr(0, number_so_far_length()));
    }

    void close() {
        Json value = std::move(frames.back().container);
        frames.pop_back();
        finish_value(std::move(value));
    }

    void finish_value(Json value) {
        if (frames.empty()) {
            top = std::move(value);
            expect = Expect::Done;
            return;
        }
        Frame& frame = frames.back();
        if (frame.container.is_array()) {
            frame.container.push_back(std::move(value));
        } else {
            frame.container[frame.key] = std::move(value);
        }
        expect = Expect::CommaOrClose;
    }

    struct Closed {
        Json value;
        std::size_t prefix_end;  // where the prefix ends whose completion gave `value`
    };

    // The partial parse of the text followed up to `end` (`fatal` or the whole text) with
    // `trimmed` bytes of white space at its end taken away, where `cut_character` bytes at the
    // end are an unfinished character, and with `more` appended to an unfinished string value.
    // Needs an open object or array.
    Closed closed(std::size_t end, std::size_t trimmed, std::size_t cut_character,
                  std::string_view more = {}) const {
        const Frame& innermost = frames.back();
        const bool in_object = innermost.container.is_object();
        std::optional<Json> pending;
        std::size_t prefix_end = end - trimmed;
        switch (token) {
            case Token::String:
                if (string_is_key) {
                    prefix_end = innermost.key_quote;  // cut back one character per attempt
                } else if (cut_character) {
                    std::string_view cut = std::string_view(text).substr(end - cut_character);
                    pending = Json(content.substr(0, content.size() - cut.size()) +
                                   decode_utf8_lossy(cut));
                } else if (escape == Escape::None) {
                    std::string value;
                    value.reserve(content.size() - trimmed + more.size());
                    value.append(content, 0, content.size() - trimmed);
                    value += more;
                    pending = Json(std::move(value));
                } else {
                    pending = Json(content);  // an unfinished escape is left out
                    prefix_end = escape_start + 1;
                }
                break;
            case Token::Number:
                pending = number_so_far();
                prefix_end = token_start;
                if (pending) {
                    prefix_end += number_so_far_length();
                } else if (in_object) {
                    pending = Json();
                }
                break;
            case Token::Literal:
                if (in_object) pending = Json();
                prefix_end = token_start;
                break;
            case Token::None:
                if (expect == Expect::Value && in_object) pending = Json();
                if (expect == Expect::Colon) prefix_end = innermost.key_quote;
                break;
        }

        Json result = innermost.container;
        if (pending) {
            if (in_object) {
                result[innermost.key] = std::move(*pending);
            } else {
                result.push_back(std::move(*pending));
            }
        }
        for (auto frame = frames.rbegin() + 1; frame != frames.rend(); ++frame) {
            Json parent = frame->container;
            if (parent.is_object()) {
                parent[frame->key] = std::move(result);
            } else {
                parent.push_back(std::move(result));
            }
            result = std::move(parent);
        }
        return {std::move(result), prefix_end};
    }

    // parse_tool_arguments(text + tail), when that text is the beginning of well-formed JSON,
    // perhaps followed by white space only; nothing otherwise. A tail is only taken inside an
    // unfinished string: `tail` as text, `tail_content` the characters it stands for.
    std::optional<Json> value(std::string_view tail = {},
                              std::string_view tail_content = {}) const {
        if (invalid_utf8) return std::nullopt;
        if (!tail.empty() && (fatal || token != Token::String || escape != Escape::None ||
                              utf8_checked != text.size())) {
            return std::nullopt;
        }
        // A fragment may end inside a character: the whole-text parse reads those bytes as
        // U+FFFD, which only matters, and is only cheap to follow, inside a string value.
        const std::size_t cut_character = text.size() - utf8_checked;
        if (cut_character && (fatal || frames.empty() || token != Token::String || string_is_key ||
                              escape != Escape::None)) {
            return std::nullopt;
        }
        // A tail follows the text, so white space before it is not at the end.
        const std::size_t trailing =
            cut_character || !tail.empty() ? 0 : trailing_white_space_bytes(text);
        const std::size_t trimmed_end = text.size() - trailing;
        if (fatal && trimmed_end > *fatal) return std::nullopt;
        // White space at the end of the followed text, trimmed away before any parse.
        const std::size_t end = fatal ? *fatal : text.size();
        const std::size_t trimmed = end - trimmed_end;

        if (frames.empty()) {
            if (top) return *top;
            if (token == Token::Number && number_complete()) return parse_number(content);
            return Json::object();  // nothing yet, or an unfinished scalar
        }
        Closed result = closed(end, trimmed, cut_character, tail_content);
        // Each character cut from the end is one attempt; past the limit no attempt succeeds.
        if (chars_between(text, result.prefix_end, trimmed_end) + count_chars(tail) >=
            kMaxAttempts) {
            return std::nullopt;
        }
        return std::move(result.value);
    }
};

// The repaired form of a text that went wrong inside a string, kept up as the text grows:
// repair_json_text of the text without its trailing white space, parsed incrementally. White
// space at the end, and an unfinished backslash sequence, wait for the characters that decide
// how they are repaired.
struct RepairedText {
    JsonPrefixParser parser;
    std::size_t consumed = 0;  // bytes of the raw text looked at
    bool in_string = false;
    std::string held_escape;  // "\\", or "\\u" and up to three hex digits
    std::string held_space;   // raw white space, fed once something else follows

    void feed(std::string_view raw) {
        std::string out;
        while (consumed < raw.size()) {
            std::size_t length = 0;
            const char32_t c = decode_at(raw, consumed, length);
            const std::string_view ch = raw.substr(consumed, length);
            consumed += length;
            if (!held_escape.empty()) {
                if (held_escape.size() == 1 && length == 1 &&
                    std::string_view("\"\\/bfnrt").find(ch[0]) != std::string_view::npos) {
                    out += held_escape;
                    out += ch;
                    held_escape.clear();
                    continue;
                }
                if ((held_escape.size() == 1 && ch == "u") ||
                    (held_escape.size() > 1 && length == 1 && is_hex(ch[0]))) {
                    held_escape += ch;
                    if (held_escape.size() == 6) {
                        out += held_escape;
                        held_escape.clear();
                    }
                    continue;
                }
                // No escape: the backslash is escaped, and what follows it stands alone.
                out += "\\\\";
                out.append(held_escape, 1);
                held_escape.clear();
            }
            if (is_unicode_space(c)) {
                held_space += ch;
                continue;
            }
            for (unsigned char space : held_space) {
                if (in_string && space < 0x20) {
                    append_control_escape(out, space);
                } else {
                    out.push_back(static_cast<char>(space));
                }
            }
            held_space.clear();
            if (!in_string) {
                out += ch;
                in_string = ch == "\"";
            } else if (ch == "\"") {
                out += ch;
                in_string = false;
            } else if (ch == "\\") {
                held_escape = "\\";
            } else if (c < 0x20) {
                append_control_escape(out, static_cast<unsigned char>(c));
            } else {
                out += ch;
            }
        }
        parser.append(out);
    }
};

}  // namespace

// The raw text is followed by a JsonPrefixParser. When it goes wrong inside a string (a raw
// control character, a backslash that starts no escape), the answer comes from the parts of
// parse_tool_arguments that still succeed: the strict parse of the repaired text, the partial
// parse of the text up to the fault (while that lies within the attempt limit), or the partial
// parse of the repaired text, which a second parser follows. Everything else goes to
// parse_tool_arguments itself.
struct StreamedToolArguments::Parser {
    JsonPrefixParser raw;
    mutable std::optional<RepairedText> repaired;
    mutable bool fault_out_of_reach = false;

    void append(std::string_view fragment) { raw.append(fragment); }

    Json value() const {
        if (auto answer = raw.value()) return std::move(*answer);
        if (auto answer = malformed_value()) return std::move(*answer);
        return parse_tool_arguments(raw.text);
    }

    std::optional<Json> malformed_value() const {
        if (raw.invalid_utf8 || !raw.fatal || !raw.fatal_in_string) return std::nullopt;
        if (!repaired) repaired.emplace();
        const std::string_view text = raw.text;
        const std::size_t whole = raw.utf8_checked;
        repaired->feed(text.substr(0, whole));

        // What the repair has not decided yet ends the repaired text: an unfinished backslash
        // sequence, or white space followed by the U+FFFD of a character cut by the fragment.
        const std::string cut = decode_utf8_lossy(text.substr(whole));
        std::string tail, tail_content;
        if (!repaired->held_escape.empty()) {
            tail = "\\\\" + repaired->held_escape.substr(1);
            tail_content = "\\" + repaired->held_escape.substr(1);
        }
        if (!cut.empty()) {
            if (!repaired->in_string) return std::nullopt;
            for (unsigned char space : repaired->held_space) {
                if (space < 0x20) {
                    append_control_escape(tail, space);
                } else {
                    tail.push_back(static_cast<char>(space));
                }
            }
            tail_content += repaired->held_space;
            tail += cut;
            tail_content += cut;
        }
        const JsonPrefixParser& fixed = repaired->parser;
        if (fixed.fatal || fixed.invalid_utf8) return std::nullopt;
        if (fixed.frames.empty() && fixed.top && tail.empty())
            return *fixed.top;  // the repair is complete

        // The partial parse of the raw text succeeds only with the prefix before the fault, and
        // only while that is within the attempt limit of the end; the end only moves away.
        if (!raw.frames.empty() && !fault_out_of_reach) {
            auto before_fault = raw.closed(*raw.fatal, 0, 0);
            const std::size_t trimmed_end =
                cut.empty() ? text.size() - trailing_white_space_bytes(text) : whole;
            if (chars_between(text, before_fault.prefix_end, trimmed_end) + count_chars(cut) <
                kMaxAttempts) {
                return std::move(before_fault.value);
            }
            fault_out_of_reach = true;
        }
        return fixed.value(tail, tail_content);
    }
};

StreamedToolArguments::StreamedToolArguments() : parser_(std::make_unique<Parser>()) {}
StreamedToolArguments::~StreamedToolArguments() = default;
StreamedToolArguments::StreamedToolArguments(StreamedToolArguments&&) noexcept = default;
StreamedToolArguments& StreamedToolArguments::operator=(StreamedToolArguments&&) noexcept = default;
StreamedToolArguments::StreamedToolArguments(const StreamedToolArguments& other)
    : parser_(std::make_unique<Parser>(*other.parser_)) {}
StreamedToolArguments& StreamedToolArguments::operator=(const StreamedToolArguments& other) {
    if (this != &other) parser_ = std::make_unique<Parser>(*other.parser_);
    return *this;
}

void StreamedToolArguments::append(std::string_view fragment) { parser_->append(fragment); }
const std::string& StreamedToolArguments::text() const { return parser_->raw.text; }
Json StreamedToolArguments::value() const { return parser_->value(); }

}  // namespace moxel
