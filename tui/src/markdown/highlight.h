#pragma once
// Colouring of code blocks: a small single-pass scanner per language (comments, strings, numbers,
// keywords, constants, calls and capitalised names), one chunk of a line at a time. No state
// carries from one chunk to the next.
#include <optional>
#include <string>
#include <string_view>

#include "tui/src/theme.h"

namespace moxel {

enum class CodeLanguage { Rust, Json, Shell, Script, Python, Plain };

enum class SyntaxClass { Keyword, Constant, Function, Type, String, Number, Comment, Plain };

// The language named by the first word of a fenced block's info string; nothing (an indented
// block), an empty string or an unknown word is Plain.
CodeLanguage code_language(std::optional<std::string_view> info);

// The theme token that colours a class.
std::string_view syntax_token(SyntaxClass syntax_class);

// The text in its class's colour, closed by "\x1b[0m".
std::string syntax_span(std::string_view text, SyntaxClass syntax_class, const Theme& theme);

// One chunk of code (no line feed) in a language other than Plain, coloured. The visible
// characters of the result are those of the chunk, in order.
std::string highlight_code_chunk(std::string_view chunk, CodeLanguage language, const Theme& theme);

}  // namespace moxel
