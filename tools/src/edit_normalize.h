#pragma once
// Text normalisation of the edit tool: line endings, and the fuzzy form in which an old text that
// differs from the file only by trailing white space, compatibility characters or typographic
// dashes, quotes and spaces can still be found.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/line_endings.h"

namespace moxel {

// A normalised text and, for every byte of it plus one final entry, the offset in the source of
// the character that produced that byte; the final entry is the source's length.
struct NormalizedText {
    std::string text;
    std::vector<std::size_t> map;
};

// Each character replaced by its own NFKC form (never composed with its neighbours); trailing
// White_Space dropped from every line; typographic dashes and the minus sign become "-", single
// quotation marks an apostrophe, double ones a quotation mark, and the remaining Unicode spaces a
// blank. Bytes that are not UTF-8 are copied as they are.
NormalizedText fuzzy_normalize(std::string_view source);

// The NFKC form of one character on its own.
std::string nfkc_of_character(char32_t code_point);

}  // namespace moxel
