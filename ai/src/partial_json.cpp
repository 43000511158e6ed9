#include "ai/src/partial_json.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "ai/src/partial_json_parts.h"
#include "platform/src/json_depth.h"
#include "platform/src/log.h"
#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {

namespace {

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
            append_json_escape(out, u);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<Json> parse_partial_json(std::string_view text) {
    const std::size_t n = utf8_length(text);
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
        if (is_utf8_continuation(c)) continue;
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

}  // namespace moxel
