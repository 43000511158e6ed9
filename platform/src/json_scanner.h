#pragma once
// A cursor over one JSON text, for readers that pick out a few fields and skip the rest without
// building values (session listings scan whole files), and for building duplicate-keeping trees
// (json_node.h). Strings are checked for valid UTF-8 as they are scanned; bytes outside strings
// must be JSON syntax anyway. Errors say where: "expected value at line 1 column 17".
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/src/json_depth.h"
#include "platform/src/result.h"

namespace moxel {

struct JsonNumber {
    enum class Kind { Unsigned, Negative, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;  // Kind::Unsigned
    std::int64_t negative_value = 0;   // Kind::Negative
    double float_value = 0;            // Kind::Float
};

class JsonScanner {
  public:
    explicit JsonScanner(std::string_view text) : text_(text) {}

    // Skips blanks and returns the next byte without taking it; '\0' at the end.
    char peek() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
            ++pos_;
        }
        return '\0';
    }
    bool at_end() { return peek() == '\0' && pos_ >= text_.size(); }

    // The value at the cursor, by kind. Each fails when the value has another kind.
    Status read_string(std::string& out);
    Status skip_string();
    Result<JsonNumber> read_number();
    Status read_literal(std::string_view word);  // "null", "true" or "false"
    Status skip_value();

    // An object at the cursor: `on_member(key)` is called with the cursor on the member's value
    // and must consume it (read or skip it); an error it returns ends the scan.
    template <class OnMember>
    Status read_object(OnMember&& on_member);
    // An array at the cursor: `on_item()` is called with the cursor on each element.
    template <class OnItem>
    Status read_array(OnItem&& on_item);

    // Only blanks may follow.
    Status finish();

    // `message` with the position of the cursor appended.
    std::string error(std::string_view message) const;
    std::size_t position() const { return pos_; }

  private:
    Status enter();
    void leave() { --depth_; }
    Status expect_after_blanks(char c, std::string_view message);
    Status scan_string(std::string* out);
    // A member's key: a view of the text when it holds no escape and no multi-byte character (the
    // keys of nearly every document), else its decoded text in `decoded`.
    Status scan_key(std::string_view& key, std::string& decoded);
    Status read_escape(std::string* out);
    Status check_utf8_sequence();

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

template <class OnMember>
Status JsonScanner::read_object(OnMember&& on_member) {
    if (peek() != '{')
        return fail(error(at_end() ? "EOF while parsing a value" : "invalid type: expected map"));
    if (auto entered = enter(); !entered) return entered;
    ++pos_;
    if (peek() == '}') {
        ++pos_;
        leave();
        return {};
    }
    std::string decoded;
    for (;;) {
        const char c = peek();
        if (c == '\0' && pos_ >= text_.size()) return fail(error("EOF while parsing an object"));
        if (c != '"') return fail(error("key must be a string"));
        std::string_view key;
        if (auto scanned = scan_key(key, decoded); !scanned) return scanned;
        if (auto colon = expect_after_blanks(':', "expected `:`"); !colon) return colon;
        if (auto member = on_member(key); !member) return member;
        const char next = peek();
        if (next == ',') {
            ++pos_;
            if (peek() == '}') return fail(error("trailing comma"));
            continue;
        }
        if (next == '}') {
            ++pos_;
            leave();
            return {};
        }
        return fail(error(next == '\0' && pos_ >= text_.size() ? "EOF while parsing an object"
                                                               : "expected `,` or `}`"));
    }
}

template <class OnItem>
Status JsonScanner::read_array(OnItem&& on_item) {
    if (peek() != '[')
        return fail(
            error(at_end() ? "EOF while parsing a value" : "invalid type: expected sequence"));
    if (auto entered = enter(); !entered) return entered;
    ++pos_;
    if (peek() == ']') {
        ++pos_;
        leave();
        return {};
    }
    for (;;) {
        if (auto item = on_item(); !item) return item;
        const char next = peek();
        if (next == ',') {
            ++pos_;
            if (peek() == ']') return fail(error("trailing comma"));
            continue;
        }
        if (next == ']') {
            ++pos_;
            leave();
            return {};
        }
        return fail(error(next == '\0' && pos_ >= text_.size() ? "EOF while parsing a list"
                                                               : "expected `,` or `]`"));
    }
}

}  // namespace moxel
