/*
 * Colours source code one chunk at a time with a small scanner instead of a real parser. The info
 * string of a code block selects a language, the language selects a set of rules, and the scanner
 * cuts the chunk into tokens whose class names a theme colour. No state passes from one chunk to
 * the next, so a string or comment left open at the end of a chunk is not continued in the
 * following one.
 */
#include "tui/src/markdown/highlight.h"

#include <algorithm>
#include <span>

#include "platform/src/unicode_space.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

// Holds only views of the constant tables below, so it is cheap to return by value. Each character
// in `quotes` is a delimiter of its own, which both opens and closes a string.
struct LanguageRules {
    std::string_view comment;  // empty: the language has no comments
    std::string_view quotes;
    std::span<const std::string_view> keywords;
    std::span<const std::string_view> constants;
};

// Words in these tables are compared whole and with their case, hence both "self" and "Self". The
// search is linear, so their order is free.
constexpr std::string_view rust_keywords[] = {
    "as",     "async",  "await", "break", "const", "continue", "crate",  "dyn",   "else",
    "enum",   "extern", "fn",    "for",   "if",    "impl",     "in",     "let",   "loop",
    "match",  "mod",    "move",  "mut",   "pub",   "ref",      "return", "self",  "Self",
    "static", "struct", "super", "trait", "type",  "unsafe",   "use",    "where", "while",
};
constexpr std::string_view shell_keywords[] = {
    "if",     "then",  "else",   "elif",     "fi",      "for",      "while",
    "until",  "do",    "done",   "case",     "esac",    "function", "in",
    "return", "local", "export", "readonly", "declare", "select",
};
constexpr std::string_view script_keywords[] = {
    "abstract",   "as",        "async",   "await",    "break", "case",       "catch",     "class",
    "const",      "continue",  "default", "delete",   "do",    "else",       "enum",      "export",
    "extends",    "finally",   "for",     "function", "if",    "implements", "import",    "in",
    "instanceof", "interface", "let",     "new",      "of",    "private",    "protected", "public",
    "readonly",   "return",    "static",  "switch",   "this",  "throw",      "try",       "type",
    "typeof",     "var",       "void",    "while",    "yield",
};
constexpr std::string_view python_keywords[] = {
    "and",    "as",   "assert", "async",  "await",  "break",   "class",    "continue",
    "def",    "del",  "elif",   "else",   "except", "finally", "for",      "from",
    "global", "if",   "import", "in",     "is",     "lambda",  "nonlocal", "not",
    "or",     "pass", "raise",  "return", "try",    "while",   "with",     "yield",
};
// The constant lists also hold common built-ins such as "echo" and "print". Because constants are
// tested before calls, `print(` is coloured as a constant and not as a function.
constexpr std::string_view rust_constants[] = {"true", "false", "None", "Some", "Ok", "Err"};
constexpr std::string_view json_constants[] = {"true", "false", "null"};
constexpr std::string_view shell_constants[] = {"true", "false", "echo", "cd", "set", "test"};
constexpr std::string_view script_constants[] = {"true",      "false", "null",
                                                 "undefined", "NaN",   "console"};
constexpr std::string_view python_constants[] = {"True", "False", "None", "print",
                                                 "len",  "range", "self"};

LanguageRules rules_of(CodeLanguage language) {
    switch (language) {
        case CodeLanguage::Rust:
            return {"//", "\"'", rust_keywords, rust_constants};
        case CodeLanguage::Json:
            return {"", "\"", {}, json_constants};
        case CodeLanguage::Shell:
            return {"#", "\"'", shell_keywords, shell_constants};
        case CodeLanguage::Script:
            return {"//", "\"'`", script_keywords, script_constants};
        case CodeLanguage::Python:
            return {"#", "\"'", python_keywords, python_constants};
        case CodeLanguage::Plain:
            break;
    }
    // Reached for Plain, and gives rules without comments, quotes or words.
    return {};
}

bool contains(std::span<const std::string_view> words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
// Identifiers are ASCII only: an accented letter ends the word and becomes a plain token of its
// own.
bool is_identifier_char(char32_t c) { return c == U'_' || is_ascii_digit(c) || is_ascii_letter(c); }

// The code point at `at`; a stray byte reads as a replacement character.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
    // The scanning loops advance by `length`, so it has to be at least 1 even for a stray byte, or
    // they would not end.
    return decode_code_point(text, at, length).value_or(U'\uFFFD');
}

// The end of the string that opens with the quote at `start`: after the closing quote, or the
// end of the chunk. A backslash takes the next character with it.
std::size_t string_end(std::string_view chunk, std::size_t start) {
    const char quote = chunk[start];
    std::size_t at = start + 1;
    while (at < chunk.size()) {
        std::size_t length = 0;
        const char32_t c = code_point_at(chunk, at, length);
        // Advancing before the test leaves `at` behind the closing quote when the loop breaks. For
        // "a\"b" with its outer quotes, the backslash at 2 takes the quote at 3 along, the quote
        // at 5 closes, and the result is 6.
        at += length;
        if (c == U'\\') {
            // A backslash can be the last character of a chunk, with nothing after it to skip.
            if (at < chunk.size()) {
                code_point_at(chunk, at, length);
                at += length;
            }
        } else if (c == static_cast<unsigned char>(quote)) {
            break;
        }
    }
    return at;
}

// The first matching test wins, so `if (` stays a keyword, `Some(` a constant, `Vec(` is a
// function and `Vec<` a type. `word` must not be empty, since its first character is read.
SyntaxClass word_class(std::string_view chunk, std::size_t end, std::string_view word,
                       const LanguageRules& rules) {
    if (contains(rules.keywords, word)) return SyntaxClass::Keyword;
    if (contains(rules.constants, word)) return SyntaxClass::Constant;
    std::size_t next = end;
    while (next < chunk.size() && chunk[next] == ' ') ++next;
    if (next < chunk.size() && chunk[next] == '(') return SyntaxClass::Function;
    if (word.front() >= 'A' && word.front() <= 'Z') return SyntaxClass::Type;
    return SyntaxClass::Plain;
}

}  // namespace

// Only the first word of the info string counts, without regard to ASCII case: "Rust ignore" gives
// "rust". An absent, empty or unknown name gives Plain.
CodeLanguage code_language(std::optional<std::string_view> info) {
    if (!info) return CodeLanguage::Plain;
    const std::string_view text = trim_unicode_space(*info);
    std::string word;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const char32_t c = code_point_at(text, at, length);
        if (is_unicode_space(c)) break;
        // Bytes outside A to Z are copied as they are, which keeps multi-byte characters whole.
        for (std::size_t i = 0; i < length; ++i) {
            const char byte = text[at + i];
            word.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte);
        }
        at += length;
    }
    static constexpr std::string_view rust_names[] = {"rust", "rs"};
    static constexpr std::string_view json_names[] = {"json"};
    static constexpr std::string_view shell_names[] = {"bash", "sh", "shell", "zsh"};
    static constexpr std::string_view script_names[] = {"ts", "tsx", "typescript",
                                                        "js", "jsx", "javascript"};
    static constexpr std::string_view python_names[] = {"python", "py"};
    // The spans point at the arrays above; those are static so that this table can be a
    // compile-time constant.
    static constexpr std::pair<std::span<const std::string_view>, CodeLanguage> names[] = {
        {rust_names, CodeLanguage::Rust},     {json_names, CodeLanguage::Json},
        {shell_names, CodeLanguage::Shell},   {script_names, CodeLanguage::Script},
        {python_names, CodeLanguage::Python},
    };
    for (const auto& [words, language] : names) {
        if (contains(words, word)) return language;
    }
    return CodeLanguage::Plain;
}

std::string_view syntax_token(SyntaxClass syntax_class) {
    switch (syntax_class) {
        case SyntaxClass::Keyword:
            return "synKeyword";
        case SyntaxClass::Constant:
            return "synConstant";
        case SyntaxClass::Function:
            return "synFunction";
        case SyntaxClass::Type:
            return "synType";
        case SyntaxClass::String:
            return "synString";
        case SyntaxClass::Number:
            return "synNumber";
        case SyntaxClass::Comment:
            return "synComment";
        case SyntaxClass::Plain:
            break;
    }
    // Plain tokens share the colour that code blocks without a known language use.
    return "mdCodeBlock";
}

// The closing sequence resets all styling, not just the colour, so spans must follow one another
// and cannot be nested.
std::string syntax_span(std::string_view text, SyntaxClass syntax_class, const Theme& theme) {
    std::string out = theme.fg(syntax_token(syntax_class));
    out.append(text);
    out.append("\x1b[0m");
    return out;
}

// Each round consumes one token at `at`, and the order of the tests decides its class. In Rust,
// `let x = 42;` gives a keyword, a plain word, a plain sign, a number and a plain semicolon, with
// the spaces copied between them.
std::string highlight_code_chunk(std::string_view chunk, CodeLanguage language,
                                 const Theme& theme) {
    if (language == CodeLanguage::Plain) return syntax_span(chunk, SyntaxClass::Plain, theme);
    const LanguageRules rules = rules_of(language);
    std::string out;
    std::size_t at = 0;
    // Emits the text from `at` up to `end` and moves `at` there. `end` must lie beyond `at`, or
    // the loop would stand still.
    const auto take = [&](std::size_t end, SyntaxClass syntax_class) {
        out += syntax_span(chunk.substr(at, end - at), syntax_class, theme);
        at = end;
    };
    while (at < chunk.size()) {
        std::size_t length = 0;
        const char32_t c = code_point_at(chunk, at, length);
        if (is_unicode_space(c)) {
            out.append(chunk.substr(at, length));
            at += length;
        } else if (!rules.comment.empty() && chunk.substr(at).starts_with(rules.comment)) {
            // A comment takes the rest of the chunk. The emptiness test before it is needed
            // because every text starts with an empty marker, which would turn all JSON into a
            // comment.
            take(chunk.size(), SyntaxClass::Comment);
        } else if (c < 0x80 && rules.quotes.find(static_cast<char>(c)) != std::string_view::npos) {
            // The ASCII test comes before the narrowing to char: U+0122 would otherwise shrink to
            // 0x22 and pass for a double quote.
            take(string_end(chunk, at), SyntaxClass::String);
        } else if (is_ascii_digit(c)) {
            // Letters, underscores and dots belong to the number, so `0xff`, `1_000`, `3.14` and
            // `10u8` stay whole, and so does the range `0..10`.
            std::size_t end = at + 1;
            while (
                end < chunk.size() &&
                (is_identifier_char(static_cast<unsigned char>(chunk[end])) || chunk[end] == '.')) {
                ++end;
            }
            take(end, SyntaxClass::Number);
        } else if (c == U'_' || is_ascii_letter(c)) {
            std::size_t end = at + 1;
            // Going byte by byte is enough here: bytes of multi-byte characters are 0x80 or above,
            // so the word ends before such a character and not inside it.
            while (end < chunk.size() && is_identifier_char(static_cast<unsigned char>(chunk[end])))
                ++end;
            take(end, word_class(chunk, end, chunk.substr(at, end - at), rules));
        } else {
            // Takes a whole code point rather than a byte, so that no escape sequence lands in the
            // middle of a UTF-8 character.
            take(at + length, SyntaxClass::Plain);
        }
    }
    return out;
}

}  // namespace moxel
