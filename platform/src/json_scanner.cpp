/*
 * Lexes JSON text through one cursor, pos_, which error() also turns into the position in error
 * texts, so it has to stand at the trouble when a method fails. Strings are crossed in plain runs
 * found by next_string_stop; scan_string then deals with the byte that stopped it, handing
 * backslashes to read_escape and non-ASCII bytes to check_utf8_sequence. Skipping a string is the
 * same scan with no output, so skipped text is checked as strictly as text that is read. Numbers
 * are walked by the JSON grammar first and converted afterwards.
 */
#include "platform/src/json_scanner.h"

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/src/utf8.h"

namespace moxel {

namespace {

// Bytes that end a plain run inside a string: the quote, the backslash, controls and non-ASCII.
constexpr std::array<bool, 256> make_string_stops() {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c) stops[c] = true;
    for (int c = 0x80; c < 0x100; ++c) stops[c] = true;
    stops['"'] = true;
    stops['\\'] = true;
    return stops;
}
constexpr std::array<bool, 256> kStringStops = make_string_stops();

// Whether any of the eight bytes of `word` is a string stop. Exact for the whole word (the bytes
// themselves are then looked at one by one): a zero byte after xor finds a quote or a backslash,
// a borrow past the high bit finds a control, the high bit itself non-ASCII.
bool word_has_string_stop(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101u;
    constexpr std::uint64_t highs = 0x8080808080808080u;
    auto has_byte_below = [](std::uint64_t v, std::uint64_t n) {
        // A byte below n borrows when n is taken off, which sets its high bit: 0x1f - 0x20 gives
        // 0xff. `~v` drops bytes whose high bit was set before. The borrow can also flag the next
        // byte up, such as a space above a 0x1f, but only when a lower byte has matched, so the
        // answer for the whole word holds.
        return (v - ones * n) & ~v & highs;
    };
    const std::uint64_t quotes = word ^ (ones * '"');
    const std::uint64_t backslashes = word ^ (ones * '\\');
    return ((word & highs) | has_byte_below(word, 0x20) | has_byte_below(quotes, 1) |
            has_byte_below(backslashes, 1)) != 0;
}

// Where the string that `at` lies in ends: its closing quote (one that no backslash escapes), or
// the end of the text. An upper bound of its decoded length, found at memchr's pace.
std::size_t string_end(std::string_view text, std::size_t at) {
    for (;;) {
        const std::size_t quote = text.find('"', at);
        if (quote == std::string_view::npos) return text.size();
        // An even count of backslashes is made of escaped pairs and leaves the quote closing:
        // `\\"` ends the string, `\"` does not. `at` must not lie inside an escape, or the count
        // would come out one short.
        std::size_t backslashes = 0;
        while (quote - backslashes > at && text[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote;
        at = quote + 1;
    }
}

// The first string stop at or after `at`, or the end: many bytes at a time through plain text,
// which is most of the long texts of messages and tool results.
std::size_t next_string_stop(std::string_view text, std::size_t at) {
    const std::size_t size = text.size();
#if defined(__SSE2__)
    // As signed bytes, controls and non-ASCII bytes are exactly those below a space.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(' ');
    while (at + 16 <= size) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_cmplt_epi8(bytes, space));
        // Bit i of the mask stands for byte i, so the lowest set bit is the first stop.
        // __builtin_ctz is undefined for 0, hence the test.
        if (const int mask = _mm_movemask_epi8(stops); mask != 0)
            return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        at += 16;
    }
#endif
    while (at + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        // The byte loop below finds the exact place within these eight bytes, so the byte order of
        // the word does not matter.
        if (word_has_string_stop(word)) break;
        at += 8;
    }
    while (at < size && !kStringStops[static_cast<unsigned char>(text[at])]) ++at;
    return at;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The power of ten of the first significant digit of a decimal number text ("0.05" gives -2),
// to tell an overflow from an underflow when the conversion reports a range error.
long decimal_magnitude(std::string_view digits_and_fraction, long exponent) {
    // Counts integer digits from the first nonzero one or, when there are none, the zeros right
    // behind the point. 123.4 has three digits, giving 2; 0.05 has one zero, giving -2. The
    // exponent is added last, so 0.05 with exponent 3 gives 1.
    long integer_digits = 0;
    bool seen_nonzero = false;
    long leading_fraction_zeros = 0;
    bool in_fraction = false;
    for (char c : digits_and_fraction) {
        if (c == '.') {
            in_fraction = true;
            continue;
        }
        if (!in_fraction) {
            if (c != '0' || seen_nonzero) {
                seen_nonzero = true;
                ++integer_digits;
            }
        } else if (!seen_nonzero) {
            if (c == '0') {
                ++leading_fraction_zeros;
            } else {
                seen_nonzero = true;
            }
        }
    }
    const long first = integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1);
    return first + exponent;
}

}  // namespace

std::string JsonScanner::error(std::string_view message) const {
    return json_error_at(text_, pos_, message);
}

Status JsonScanner::enter() {
    // The count goes up before the test, so kMaxJsonDepth levels pass and the next one fails.
    // Nested values are read by recursion, so depth in the text costs call stack.
    if (++depth_ > kMaxJsonDepth) return fail(error("recursion limit exceeded"));
    return {};
}

Status JsonScanner::expect_after_blanks(char c, std::string_view message) {
    if (peek() != c) {
        if (pos_ >= text_.size()) return fail(error("EOF while parsing an object"));
        return fail(error(message));
    }
    ++pos_;
    return {};
}

// Appends to `out` without clearing it; after a failure part of the string may already be there.
Status JsonScanner::read_string(std::string& out) {
    if (peek() != '"')
        return fail(
            error(at_end() ? "EOF while parsing a value" : "invalid type: expected a string"));
    return scan_string(&out);
}

Status JsonScanner::skip_string() {
    if (peek() != '"')
        return fail(
            error(at_end() ? "EOF while parsing a value" : "invalid type: expected a string"));
    return scan_string(nullptr);
}

// Expects the cursor on the opening quote and leaves it behind the closing one. With a null `out`
// the same checks run and nothing is stored.
Status JsonScanner::scan_string(std::string* out) {
    ++pos_;  // the opening quote
    // The bytes from run_start to pos_ are checked but not yet in `out`; an escape or the closing
    // quote flushes them. For `ab\ncd` that is `ab`, then the line feed from read_escape, then
    // `cd`.
    std::size_t run_start = pos_;
    const std::size_t size = text_.size();
    bool reserved = false;
    for (;;) {
        pos_ = next_string_stop(text_, pos_);
        if (pos_ >= size) return fail(error("EOF while parsing a string"));
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            if (out) out->append(text_.substr(run_start, pos_ - run_start));
            ++pos_;
            return {};
        }
        if (c == '\\') {
            if (out && !reserved) {
                // Room for the whole string at once: a long text with escapes (a line feed every
                // line) would otherwise grow by doublings, each a copy of all so far.
                reserved = true;
                // Measured from run_start, as the run before the backslash is still to be
                // appended. No escape decodes to more bytes than it is written with, so the raw
                // length is enough.
                out->reserve(out->size() + (string_end(text_, pos_) - run_start));
            }
            if (out) out->append(text_.substr(run_start, pos_ - run_start));
            ++pos_;
            if (auto escape = read_escape(out); !escape) return escape;
            run_start = pos_;
            continue;
        }
        if (c < 0x20)
            return fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
        // Only bytes from 0x80 up get here. The check moves pos_ past the whole sequence and the
        // run goes on, so non-ASCII text is copied together with its neighbours.
        if (auto valid = check_utf8_sequence(); !valid) return valid;
    }
}

// A key of plain ASCII becomes a view into text_ without a copy; one with an escape or a non-ASCII
// byte becomes a view into `decoded`, valid until that changes. pos_ stays on the opening quote
// until the short way succeeds, because scan_string starts from there.
Status JsonScanner::scan_key(std::string_view& key, std::string& decoded) {
    const std::size_t start = pos_ + 1;  // after the opening quote
    const std::size_t stop = next_string_stop(text_, start);
    if (stop < text_.size() && text_[stop] == '"') {
        key = text_.substr(start, stop - start);
        pos_ = stop + 1;
        return {};
    }
    decoded.clear();
    if (auto scanned = scan_string(&decoded); !scanned) return scanned;
    key = decoded;
    return {};
}

Status JsonScanner::check_utf8_sequence() {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    const unsigned char lead = byte(pos_);
    std::size_t need = 0;
    // The range of the byte after the lead; later ones are 0x80 to 0xBF. Narrowing it shuts out
    // overlong forms after 0xE0 and 0xF0, surrogates after 0xED and values above U+10FFFF after
    // 0xF4. Leads 0xC0 and 0xC1 could only start overlong forms and match no branch.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return fail(error("invalid UTF-8 in string"));
    }
    for (std::size_t i = 1; i <= need; ++i) {
        if (pos_ + i >= text_.size()) return fail(error("invalid UTF-8 in string"));
        const unsigned char b = byte(pos_ + i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
            return fail(error("invalid UTF-8 in string"));
    }
    // Moved only once the sequence is whole, so a failure is reported at its lead byte.
    pos_ += need + 1;
    return {};
}

Status JsonScanner::read_escape(std::string* out) {
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a string"));
    const char e = text_[pos_];
    char plain = 0;
    switch (e) {
        case '"':
            plain = '"';
            break;
        case '\\':
            plain = '\\';
            break;
        case '/':
            plain = '/';
            break;
        case 'b':
            plain = '\b';
            break;
        case 'f':
            plain = '\f';
            break;
        case 'n':
            plain = '\n';
            break;
        case 'r':
            plain = '\r';
            break;
        case 't':
            plain = '\t';
            break;
        case 'u':
            break;
        default:
            return fail(error("invalid escape"));
    }
    ++pos_;
    if (plain) {
        if (out) out->push_back(plain);
        return {};
    }
    const auto read_hex4 = [&]() -> Result<char32_t> {
        if (pos_ + 4 > text_.size()) {
            pos_ = text_.size();
            return fail(error("EOF while parsing a string"));
        }
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(text_[pos_]);
            if (digit < 0) return fail(error("invalid escape"));
            value = value * 16 + static_cast<char32_t>(digit);
            ++pos_;
        }
        return value;
    };
    auto first = read_hex4();
    if (!first) return fail(first.error());
    char32_t code_point = *first;
    if (code_point >= 0xDC00 && code_point <= 0xDFFF)
        return fail(error("lone leading surrogate in hex escape"));
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
        if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return fail(error("unexpected end of hex escape"));
        pos_ += 2;
        auto second = read_hex4();
        if (!second) return fail(second.error());
        if (*second < 0xDC00 || *second > 0xDFFF)
            return fail(error("lone leading surrogate in hex escape"));
        // Each half carries ten bits: D83D gives 0x3D << 10 = 0xF400 and DE00 gives 0x200, which
        // with 0x10000 make U+1F600.
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*second - 0xDC00);
    }
    if (out) append_utf8(*out, code_point);
    return {};
}

// Checks the grammar by hand, because from_chars takes forms that JSON forbids, such as `1.` or
// `01`. On success the cursor is behind the number, and what follows is not looked at.
Result<JsonNumber> JsonScanner::read_number() {
    const char first = peek();
    if (first != '-' && !is_digit(first))
        return fail(
            error(at_end() ? "EOF while parsing a value" : "invalid type: expected a number"));
    const std::size_t start = pos_;
    const bool negative = first == '-';
    if (negative) ++pos_;
    const std::size_t digits_start = pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail(error("invalid number"));
    // A leading zero is the whole integer part: `01` reads as 0 and leaves the `1` to the caller.
    if (text_[pos_] == '0') {
        ++pos_;
    } else {
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        is_float = true;
        ++pos_;
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail(error("invalid number"));
        while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    const std::size_t mantissa_end = pos_;
    long exponent = 0;
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        is_float = true;
        ++pos_;
        bool exponent_negative = false;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
            exponent_negative = text_[pos_++] == '-';
        if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail(error("invalid number"));
        while (pos_ < text_.size() && is_digit(text_[pos_])) {
            // The value stays at or below 999,999,999, which fits a long, while further digits are
            // still consumed. Only decimal_magnitude uses it; from_chars reads the exponent from
            // the text.
            if (exponent < 100'000'000) exponent = exponent * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        if (exponent_negative) exponent = -exponent;
    }
    JsonNumber number;
    if (!is_float) {
        std::uint64_t magnitude = 0;
        const auto [end, ec] =
            std::from_chars(text_.data() + digits_start, text_.data() + mantissa_end, magnitude);
        (void)end;
        if (ec == std::errc()) {
            if (!negative) {
                number.kind = JsonNumber::Kind::Unsigned;
                number.unsigned_value = magnitude;
                return number;
            }
            // The magnitude is read without its sign, so 2^63 fits; negating that as int64_t would
            // overflow, so INT64_MIN is named instead. -0 has magnitude 0 and goes on to become
            // the float -0.0, since an integer cannot keep the sign.
            if (magnitude >= 1 && magnitude <= (std::uint64_t{1} << 63)) {
                number.kind = JsonNumber::Kind::Negative;
                number.negative_value = magnitude == (std::uint64_t{1} << 63)
                                            ? INT64_MIN
                                            : -static_cast<std::int64_t>(magnitude);
                return number;
            }
        }
        // Too large for 64 bits, or minus zero: a float, as the text reads.
    }
    number.kind = JsonNumber::Kind::Float;
    const std::string_view text = text_.substr(start, pos_ - start);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    // from_chars reports the same error for too large and too small. 1e400 has magnitude 400 and
    // fails; 1e-400 has -400 and becomes a zero that keeps its sign.
    if (ec == std::errc::result_out_of_range) {
        if (decimal_magnitude(text_.substr(digits_start, mantissa_end - digits_start), exponent) >
            0)
            return fail(error("number out of range"));
        value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return fail(error("invalid number"));
    }
    number.float_value = value;
    return number;
}

Status JsonScanner::read_literal(std::string_view word) {
    peek();
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
    // Compares only the word's own letters: `truex` passes here and leaves the `x` to whatever
    // reads next.
    for (char c : word) {
        if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
        if (text_[pos_] != c) return fail(error("expected ident"));
        ++pos_;
    }
    return {};
}

Status JsonScanner::skip_value() {
    switch (peek()) {
        case '"':
            return scan_string(nullptr);
        case '{':
            return read_object([&](std::string_view) { return skip_value(); });
        case '[':
            return read_array([&] { return skip_value(); });
        case 't':
            return read_literal("true");
        case 'f':
            return read_literal("false");
        case 'n':
            return read_literal("null");
        default:
            break;
    }
    if (pos_ >= text_.size()) return fail(error("EOF while parsing a value"));
    const char c = text_[pos_];
    if (c == '-' || is_digit(c)) {
        // The number is converted and then dropped, so 1e400 fails even when skipped.
        auto number = read_number();
        if (!number) return fail(number.error());
        return {};
    }
    return fail(error("expected value"));
}

Status JsonScanner::finish() {
    // A zero byte in the text looks like the '\0' that peek gives at the end, so the position is
    // tested as well.
    if (peek() != '\0' || pos_ < text_.size()) return fail(error("trailing characters"));
    return {};
}

}  // namespace moxel
