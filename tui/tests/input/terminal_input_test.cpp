#include "tui/src/input/terminal_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/src/keybindings.h"

namespace moxel {
namespace {

// One event as a short text, so a table row reads like the keys it stands for:
// "ctrl+alt+]", "shift+a \"A\"", "paste \"a\\nb\"".
std::string describe(const TerminalEvent& event) {
    if (const auto* paste = std::get_if<PasteEvent>(&event)) {
        std::string shown;
        for (const char c : paste->text) {
            if (c == '\n') {
                shown += "\\n";
            } else if (c == '\x1b') {
                shown += "\\e";
            } else {
                shown += c;
            }
        }
        return "paste \"" + shown + "\"";
    }
    const auto& key = std::get<KeyEvent>(event);
    std::string shown;
    if (key.key.ctrl) shown += "ctrl+";
    if (key.key.alt) shown += "alt+";
    if (key.key.shift) shown += "shift+";
    if (key.key.super) shown += "super+";
    shown += key.key.name;
    if (key.text) shown += " \"" + *key.text + "\"";
    return shown;
}

std::vector<std::string> describe(const std::vector<TerminalEvent>& events) {
    std::vector<std::string> shown;
    for (const auto& event : events) shown.push_back(describe(event));
    return shown;
}

void append(std::vector<std::string>& to, const std::vector<TerminalEvent>& events) {
    for (const auto& shown : describe(events)) to.push_back(shown);
}

// Feeds the pieces one after another and, when something still waits at the end, lets the
// ESC timeout pass.
std::vector<std::string> decode_pieces(const std::vector<std::string>& pieces) {
    InputDecoder decoder;
    std::vector<std::string> events;
    for (const auto& piece : pieces) append(events, decoder.feed(piece));
    if (decoder.has_pending()) append(events, decoder.flush_pending());
    return events;
}

struct Row {
    std::string bytes;
    std::vector<std::string> events;
};

// Every input that a terminal sends at once, with the events it must give.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // Text, including multi-byte characters; upper case is shift with the lower-case name.
        {"a", {"a \"a\""}},
        {"A", {"shift+a \"A\""}},
        {" ", {"space \" \""}},
        {"\xc3\xa9", {"\xc3\xa9 \"\xc3\xa9\""}},
        {"\xc3\x89", {"shift+\xc3\xa9 \"\xc3\x89\""}},
        {"\xc4\xb0", {"shift+i\xcc\x87 \"\xc4\xb0\""}},  // İ lower-cases to two characters
        {"\xe6\x97\xa5\xe6\x9c\xac",
         {"\xe6\x97\xa5 \"\xe6\x97\xa5\"", "\xe6\x9c\xac \"\xe6\x9c\xac\""}},
        {"\xf0\x9f\x98\x80", {"\xf0\x9f\x98\x80 \"\xf0\x9f\x98\x80\""}},
        {"ab\x1b[Ac", {"a \"a\"", "b \"b\"", "up", "c \"c\""}},
        // Invalid UTF-8 is dropped without taking the next character with it.
        {"\x80"
         "a",
         {"a \"a\""}},
        {"\xc3(", {"( \"(\""}},
        {"\xff", {}},
        {"\xed\xa0\x80", {}},  // a surrogate
        // C0 control bytes.
        {"\r", {"enter"}},
        {"\n", {"ctrl+j"}},
        {"\t", {"tab"}},
        {"\x7f", {"backspace"}},
        {"\x08", {"backspace"}},
        {"\x01", {"ctrl+a"}},
        {"\x03", {"ctrl+c"}},
        {"\x1a", {"ctrl+z"}},
        {std::string(1, '\0'), {"ctrl+space"}},
        {"\x1c", {"ctrl+\\"}},
        {"\x1d", {"ctrl+]"}},
        {"\x1e", {"ctrl+^"}},
        {"\x1f", {"ctrl+-"}},
        // A lone ESC is escape once the timeout passes; ESC before a key is alt.
        {"\x1b", {"escape"}},
        {"\x1b\x1b", {"escape", "escape"}},
        {"\x1b"
         "a",
         {"alt+a"}},
        {"\x1b"
         "A",
         {"alt+shift+a"}},
        {"\x1b\xc3\xa9", {"alt+\xc3\xa9"}},
        {"\x1b\r", {"alt+enter"}},
        {"\x1b\x7f", {"alt+backspace"}},
        {"\x1b\x1d", {"ctrl+alt+]"}},
        {"\x1b\x03", {"ctrl+alt+c"}},
        {"\x1b ", {"alt+space"}},
        {"\x1b[", {"alt+["}},
        {"\x1bO", {"alt+shift+o"}},
        {"\x1bOx", {"alt+shift+o", "x \"x\""}},
        // Legacy xterm and VT sequences.
        {"\x1b[A", {"up"}},
        {"\x1b[B", {"down"}},
        {"\x1b[C", {"right"}},
        {"\x1b[D", {"left"}},
        {"\x1b[H", {"home"}},
        {"\x1b[F", {"end"}},
        {"\x1bOA", {"up"}},
        {"\x1bOH", {"home"}},
        {"\x1bOF", {"end"}},
        {"\x1bOP", {"f1"}},
        {"\x1bOQ", {"f2"}},
        {"\x1bOR", {"f3"}},
        {"\x1bOS", {"f4"}},
        {"\x1bOM", {"enter"}},
        {"\x1bO5A", {"ctrl+up"}},
        {"\x1b[1;5A", {"ctrl+up"}},
        {"\x1b[1;3B", {"alt+down"}},
        {"\x1b[1;2C", {"shift+right"}},
        {"\x1b[1;6D", {"ctrl+shift+left"}},
        {"\x1b[1;9H", {"super+home"}},
        {"\x1b[1;5P", {"ctrl+f1"}},
        {"\x1b[1;2R", {"shift+f3"}},
        {"\x1b[2~", {"insert"}},
        {"\x1b[3~", {"delete"}},
        {"\x1b[3;3~", {"alt+delete"}},
        {"\x1b[3;5~", {"ctrl+delete"}},
        {"\x1b[5~", {"pageup"}},
        {"\x1b[6~", {"pagedown"}},
        {"\x1b[5;5~", {"ctrl+pageup"}},
        {"\x1b[1~", {"home"}},
        {"\x1b[4~", {"end"}},
        {"\x1b[7~", {"home"}},
        {"\x1b[8~", {"end"}},
        {"\x1b[11~", {"f1"}},
        {"\x1b[13~", {"f3"}},
        {"\x1b[15~", {"f5"}},
        {"\x1b[17~", {"f6"}},
        {"\x1b[21~", {"f10"}},
        {"\x1b[23~", {"f11"}},
        {"\x1b[24;2~", {"shift+f12"}},
        {"\x1b[Z", {"shift+tab"}},
        {"\x1b[1;3Z", {"alt+shift+tab"}},
        {"\x1b[[A", {"f1"}},  // the Linux console
        {"\x1b[[E", {"f5"}},
        {"\x1b[a", {"shift+up"}},  // rxvt
        {"\x1bOd", {"ctrl+left"}},
        {"\x1b[3^", {"ctrl+delete"}},
        {"\x1b\x1b[A", {"alt+up"}},
        {"\x1b\x1bOB", {"alt+down"}},
        // xterm's modifyOtherKeys.
        {"\x1b[27;2;13~", {"shift+enter"}},
        {"\x1b[27;5;9~", {"ctrl+tab"}},
        {"\x1b[27;6;65~", {"ctrl+shift+a"}},
        // The kitty keyboard protocol: releases dropped, repeats kept.
        {"\x1b[27u", {"escape"}},
        {"\x1b[13;2u", {"shift+enter"}},
        {"\x1b[13;3u", {"alt+enter"}},
        {"\x1b[9;2u", {"shift+tab"}},
        {"\x1b[127;5u", {"ctrl+backspace"}},
        {"\x1b[99;5u", {"ctrl+c"}},
        {"\x1b[112;6u", {"ctrl+shift+p"}},
        {"\x1b[112:80;6u", {"ctrl+shift+p"}},
        {"\x1b[97;2u", {"shift+a \"A\""}},
        {"\x1b[49:33;2u", {"shift+! \"!\""}},
        {"\x1b[108:76;2;76u", {"shift+l \"L\""}},
        {"\x1b[97;1:2u", {"a \"a\""}},
        {"\x1b[97;1:3u", {}},
        {"\x1b[1;5:2A", {"ctrl+up"}},
        {"\x1b[1;1:3A", {}},
        {"\x1b[3;1:3~", {}},
        {"\x1b[32;5u", {"ctrl+space"}},
        {"\x1b[45;5u", {"ctrl+-"}},
        {"\x1b[93;7u", {"ctrl+alt+]"}},
        {"\x1b[104;33u", {"alt+h"}},    // meta counts as alt
        {"\x1b[97;129u", {"a \"a\""}},  // num lock is ignored
        {"\x1b[97;65u", {"a \"a\""}},   // so is caps lock
        {"\x1b[57399u", {"0 \"0\""}},   // keypad
        {"\x1b[57414;2u", {"shift+enter"}},
        {"\x1b[57376u", {"f13"}},
        {"\x1b[57441;2u", {}},  // a lone shift
        {"\x1b[57428u", {}},    // a media key
        {"\x1b[1114112u", {}},  // beyond Unicode
        // Sequences of no interest are dropped whole.
        {"\x1b[<0;10;5M", {}},         // mouse
        {"\x1b[I", {}},                // focus
        {"\x1b[?7u", {}},              // the keyboard flags the terminal reports
        {"\x1b[12;40R", {}},           // a cursor report
        {"\x1b[201~", {}},             // a paste end without a start
        {"\x1b[1;5\x03", {"ctrl+c"}},  // a broken sequence gives way to the byte that broke it
        // Bracketed paste: never keys, line breaks made LF, valid UTF-8.
        {"\x1b[200~hello\x1b[201~", {"paste \"hello\""}},
        {"\x1b[200~a\r\nb\rc\nd\x1b[201~", {"paste \"a\\nb\\nc\\nd\""}},
        {"\x1b[200~\x1b[A\x03\x1b\x1b[201~", {"paste \"\\e[A\x03\\e\""}},
        {"\x1b[200~\xff\x1b[201~", {"paste \"\xef\xbf\xbd\""}},
        {"\x1b[200~\x1b[201~", {"paste \"\""}},
        {"x\x1b[200~y\x1b[201~z", {"x \"x\"", "paste \"y\"", "z \"z\""}},
    };
    return table;
}

TEST(InputDecoder, DecodesEachRow) {
    for (const auto& row : rows()) {
        EXPECT_EQ(decode_pieces({row.bytes}), row.events) << testing::PrintToString(row.bytes);
    }
}

TEST(InputDecoder, ResultDoesNotDependOnWhereReadsSplitTheBytes) {
    for (const auto& row : rows()) {
        for (std::size_t cut = 1; cut < row.bytes.size(); ++cut) {
            EXPECT_EQ(decode_pieces({row.bytes.substr(0, cut), row.bytes.substr(cut)}), row.events)
                << testing::PrintToString(row.bytes) << " cut at " << cut;
        }
        std::vector<std::string> bytes;
        for (const char c : row.bytes) bytes.emplace_back(1, c);
        EXPECT_EQ(decode_pieces(bytes), row.events)
            << testing::PrintToString(row.bytes) << " byte by byte";
    }
}

TEST(InputDecoder, IncompleteSequencesWaitForTheTimeout) {
    const struct {
        std::string bytes;
        std::vector<std::string> after_timeout;
    } cases[] = {
        {"\x1b", {"escape"}},
        {"\x1b[", {"alt+["}},
        {"\x1b[1;5", {}},  // the rest never came
        {"\x1bO", {"alt+shift+o"}},
        {"\x1bO5", {}},
        {"\xc3", {}},
        {"\x1b\xc3", {"escape"}},
        {"\x1b\x1b", {"escape", "escape"}},
        {"\x1b\x1b[", {"escape", "alt+["}},
        {"a\x1b", {"escape"}},  // "a" came out at once
    };
    for (const auto& c : cases) {
        InputDecoder decoder;
        decoder.feed(c.bytes);
        EXPECT_TRUE(decoder.has_pending()) << testing::PrintToString(c.bytes);
        EXPECT_EQ(describe(decoder.flush_pending()), c.after_timeout)
            << testing::PrintToString(c.bytes);
        EXPECT_FALSE(decoder.has_pending());
        // What follows the timeout is a fresh start.
        EXPECT_EQ(describe(decoder.feed("\x1b[B")), std::vector<std::string>{"down"});
    }
    InputDecoder decoder;
    EXPECT_EQ(describe(decoder.feed("ab")), (std::vector<std::string>{"a \"a\"", "b \"b\""}));
    EXPECT_FALSE(decoder.has_pending());
    EXPECT_TRUE(decoder.flush_pending().empty());
}

TEST(InputDecoder, PasteWaitsForItsEndWhateverTheTimeout) {
    InputDecoder decoder;
    EXPECT_TRUE(decoder.feed("\x1b[200~line one\r").empty());
    // The ESC timeout must not end a paste: its rest would be typed as keys (CR submits).
    EXPECT_FALSE(decoder.has_pending());
    EXPECT_TRUE(decoder.flush_pending().empty());
    EXPECT_TRUE(decoder.feed("\nline two\x1b[20").empty());
    EXPECT_TRUE(decoder.flush_pending().empty());
    EXPECT_EQ(describe(decoder.feed("1~\x1b")),
              std::vector<std::string>{"paste \"line one\\nline two\""});
    EXPECT_TRUE(decoder.has_pending());
    EXPECT_EQ(describe(decoder.flush_pending()), std::vector<std::string>{"escape"});
}

TEST(InputDecoder, LargePasteArrivesWhole) {
    std::string text;
    for (int line = 0; line < 5000; ++line) text += "line " + std::to_string(line) + "\r\n";
    const std::string bytes = "\x1b[200~" + text + "\x1b[201~";
    InputDecoder decoder;
    std::vector<TerminalEvent> events;
    for (std::size_t at = 0; at < bytes.size(); at += 4093) {
        for (auto& event : decoder.feed(std::string_view(bytes).substr(at, 4093))) {
            events.push_back(std::move(event));
        }
    }
    ASSERT_EQ(events.size(), 1u);
    const auto& paste = std::get<PasteEvent>(events[0]).text;
    EXPECT_EQ(paste.size(), text.size() - 5000);
    EXPECT_EQ(paste.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace moxel
