/*
 * Checks how texts are prepared for matching an edit: line endings become LF, and a looser form
 * evens out quotes, dashes, special blanks and trailing blanks. The looser form comes with a map
 * from its byte offsets to those of the source, so that a match in it can be carried back to the
 * source bytes. The last test walks through the Unicode range and compares the mapping of single
 * characters with a fixture.
 */
#include "tools/src/edit_normalize.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/src/utf8.h"

namespace moxel {
namespace {

// CR LF counts as one ending, but LF CR as two, and in "a\r\r\nb" the first CR stands alone, which
// gives two newlines.
TEST(NormalizeLineEndings, CrLfAndLoneCrBecomeLf) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\r\n", "a\nb\n"}, {"a\rb", "a\nb"}, {"a\n\rb", "a\n\nb"},
        {"a\r\r\nb", "a\n\nb"},   {"\r", "\n"},     {"plain\n", "plain\n"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(normalize_line_endings(input), expected) << input;
}

// The map has one entry per byte of the normalised text plus a last one for the end of the source.
// Each byte points to the start of the source character it came from: both letters of the fi
// ligature map to 0, and both bytes of the combining mark after "e" map to 1.
struct FuzzyCase {
    const char* name;
    std::string source;
    std::string text;
    std::vector<std::size_t> map;
};

TEST(FuzzyNormalize, TextAndOffsetMap) {
    const FuzzyCase cases[] = {
        {"ascii is kept", "ab", "ab", {0, 1, 2}},
        {"empty", "", "", {0}},
        // U+2019 (3 bytes), U+2013 (3 bytes), U+00A0 (2 bytes)
        {"quote dash and no-break space",
         "a\u2019b\u2013c\u00A0d",
         "a'b-c d",
         {0, 1, 4, 5, 8, 9, 11, 12}},
        {"double quotes and minus sign", "\u201Cx\u201D\u2212", "\"x\"-", {0, 3, 4, 7, 10}},
        {"trailing blanks and tabs before each newline and at the end",
         "a \t\nb  c  ",
         "a\nb  c",
         {0, 3, 4, 5, 6, 7, 10}},
        {"trailing no-break space and ideographic space", "x\u00A0\u3000\ny", "x\ny", {0, 6, 7, 8}},
        {"ligature fi becomes two letters at its offset", "\uFB01x", "fix", {0, 0, 3, 4}},
        {"fullwidth letter becomes ASCII", "\uFF21b", "Ab", {0, 3, 4}},
        {"narrow no-break space inside a line", "1\u202F2", "1 2", {0, 1, 4, 5}},
        {"combining mark is not composed with its letter", "e\u0301", "e\u0301", {0, 1, 1, 3}},
        {"invalid bytes are copied", "a\xFF\n", "a\xFF\n", {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        const NormalizedText normalized = fuzzy_normalize(c.source);
        EXPECT_EQ(normalized.text, c.text) << c.name;
        EXPECT_EQ(normalized.map, c.map) << c.name;
    }
}

// A match of "keep" covers the source from map[0] = 0 to map[4] = 6, so replacing it also removes
// the two blanks.
TEST(FuzzyNormalize, MatchAtALineEndCoversTheDroppedBlanks) {
    const std::string source = "keep  \nnext";
    const NormalizedText normalized = fuzzy_normalize(source);
    ASSERT_EQ(normalized.text, "keep\nnext");
    // "keep" ends at normalised offset 4, the newline, which maps to the source's newline.
    EXPECT_EQ(normalized.map[4], 6u);
    EXPECT_EQ(normalized.map.back(), source.size());
}

// Every character's NFKC form as Python's unicodedata gives it, and no change for the characters
// it leaves alone (those the fixture's Unicode version knows).
TEST(FuzzyNormalize, NfkcOfEachCharacterMatchesTheFixture) {
    std::ifstream file(std::string(MOXEL_TEST_DATA_DIR) + "/data/nfkc_characters.txt");
    ASSERT_TRUE(file) << "fixture missing";
    std::map<char32_t, std::string> mapped;
    std::vector<std::pair<char32_t, char32_t>> unassigned;
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        // The first hexadecimal field is the character, the remaining ones are the code points of
        // its normal form, which are joined here as UTF-8.
        if (kind == "map") {
            std::string code;
            fields >> code;
            std::string expected;
            std::string part;
            while (fields >> part)
                append_utf8(expected, static_cast<char32_t>(std::stoul(part, nullptr, 16)));
            mapped[static_cast<char32_t>(std::stoul(code, nullptr, 16))] = expected;
        } else if (kind == "unassigned") {
            // Both ends belong to the range. The ranges must be in ascending order, as the scan
            // below only moves forward through them.
            std::string first, last;
            fields >> first >> last;
            unassigned.emplace_back(std::stoul(first, nullptr, 16), std::stoul(last, nullptr, 16));
        }
    }
    // Guards against a cut or misread fixture, with which most characters would wrongly be
    // expected to stay unchanged.
    ASSERT_GT(mapped.size(), 4000u);

    std::size_t range = 0, mismatches = 0;
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        while (range < unassigned.size() && unassigned[range].second < cp) ++range;
        if (range < unassigned.size() && unassigned[range].first <= cp) {
            // Jumps to the end of the range; the loop's increment then moves on to the first
            // character after it.
            cp = unassigned[range].second;
            continue;
        }
        // Surrogates are not characters and have no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string expected;
        if (auto it = mapped.find(cp); it != mapped.end())
            expected = it->second;
        else
            append_utf8(expected, cp);
        // Counts each mismatch but reports only the first ten, so that a broad failure stays
        // readable.
        if (nfkc_of_character(cp) != expected && ++mismatches <= 10)
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    }
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace moxel
