/*
 * Builds a loosened copy of a text for matching, together with a map from each of its bytes back
 * to the source. The first stage rewrites characters one at a time into compatibility forms and
 * records the source offset of each. The second works line by line on that result, trimming line
 * ends and replacing typographic characters, and looks its offsets up in the first stage's map, so
 * the final map points straight into the source. Text and map must grow together at every step.
 */
#include "tools/src/edit_normalize.h"

#include <utf8proc.h>

#include <array>

#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
    bool valid;
};

// One character at `pos`; an invalid byte is reported as itself, one byte long.
Decoded decode_at(std::string_view text, std::size_t pos) {
    if (const auto character = decode_utf8_at(text, pos))
        return {character->code_point, character->length, true};
    // The valid flag matters because the raw byte may equal a real code point: a stray byte A0
    // must not be taken for the no-break space U+00A0.
    return {static_cast<unsigned char>(text[pos]), 1, false};
}

void append_nfkc(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
        return;
    }
    // The longest compatibility decomposition of one character (U+FDFA) has 18 code points.
    std::array<utf8proc_int32_t, 64> buffer{};
    const auto options =
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT);
    std::string encoded;
    append_utf8(encoded, code_point);
    utf8proc_ssize_t count =
        utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(encoded.data()),
                           static_cast<utf8proc_ssize_t>(encoded.size()), buffer.data(),
                           static_cast<utf8proc_ssize_t>(buffer.size()), options);
    // utf8proc returns a negative count for an error, and the size it needed when the buffer is
    // too small; in both cases the character is kept unchanged.
    if (count < 0 || count > static_cast<utf8proc_ssize_t>(buffer.size())) {
        out.append(encoded);
        return;
    }
    // Composes in place, so U+00E9, split into a letter and an accent above, becomes one code
    // point again.
    count = utf8proc_normalize_utf32(buffer.data(), count, options);
    if (count < 0) {
        out.append(encoded);
        return;
    }
    for (utf8proc_ssize_t i = 0; i < count; ++i) append_utf8(out, static_cast<char32_t>(buffer[i]));
}

// What the fuzzy form puts in place of a character, or 0 to keep it.
char typographic_replacement(char32_t c) {
    // Runs on text already in compatibility form, which widens its reach: U+FE58 has become U+2014
    // by then and so turns into a hyphen too.
    if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212) return '-';
    if (c >= 0x2018 && c <= 0x201B) return '\'';
    if (c >= 0x201C && c <= 0x201F) return '"';
    if (c == 0x00A0 || (c >= 0x2002 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000)
        return ' ';
    return 0;
}

}  // namespace

std::string nfkc_of_character(char32_t code_point) {
    std::string out;
    append_nfkc(out, code_point);
    return out;
}

NormalizedText fuzzy_normalize(std::string_view source) {
    // Stage 1: compatibility forms, character by character.
    std::string stage1;
    std::vector<std::size_t> stage1_map;
    stage1.reserve(source.size());
    stage1_map.reserve(source.size());
    for (std::size_t pos = 0; pos < source.size();) {
        const Decoded c = decode_at(source, pos);
        const std::size_t before = stage1.size();
        if (c.valid)
            append_nfkc(stage1, c.code_point);
        else
            stage1.push_back(source[pos]);
        // Each byte produced gets the offset of its source character: the ligature U+FB01 at
        // offset 5 yields "fi", with both bytes mapped to 5.
        stage1_map.insert(stage1_map.end(), stage1.size() - before, pos);
        pos += c.length;
    }

    // Stage 2: per line, trailing white space dropped and typographic characters replaced.
    NormalizedText out;
    out.text.reserve(stage1.size());
    out.map.reserve(stage1.size() + 1);
    std::size_t line_start = 0;
    while (line_start <= stage1.size()) {
        std::size_t line_end = stage1.find('\n', line_start);
        const bool has_newline = line_end != std::string::npos;
        if (!has_newline) line_end = stage1.size();
        const std::string_view line(stage1.data() + line_start, line_end - line_start);

        std::size_t keep = 0;  // bytes of the line up to its last character that is not white space
        for (std::size_t pos = 0; pos < line.size();) {
            const Decoded c = decode_at(line, pos);
            pos += c.length;
            // Invalid bytes count as content, so trimming stops at them.
            if (!c.valid || !is_unicode_space(c.code_point)) keep = pos;
        }
        for (std::size_t pos = 0; pos < keep;) {
            const Decoded c = decode_at(line, pos);
            const std::size_t origin = stage1_map[line_start + pos];
            const char replacement = c.valid ? typographic_replacement(c.code_point) : 0;
            if (replacement) {
                out.text.push_back(replacement);
                out.map.push_back(origin);
            } else {
                out.text.append(line.substr(pos, c.length));
                out.map.insert(out.map.end(), c.length, origin);
            }
            pos += c.length;
        }
        if (!has_newline) break;
        out.text.push_back('\n');
        // Trimmed characters leave no map entry. For "a  \nb" the text is "a\nb" and the map is 0,
        // 3, 4, 5.
        out.map.push_back(stage1_map[line_end]);
        line_start = line_end + 1;
    }
    // Gives the end position of the text an offset as well, so a range reaching the end can be
    // mapped back; the map is one entry longer than the text.
    out.map.push_back(source.size());
    return out;
}

}  // namespace moxel
