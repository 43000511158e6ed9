/*
 * Pins down the text format of session files through the full reader and writer, the parsers for a
 * single entry or header line, and a peek parser that gives a smaller view holding type, name and
 * message content. Accepted input is parsed and compared, and in part written out again, which
 * holds reader and writer to one canonical form. Refused input sits in tables of a line and its
 * expected message, so the error wording is part of the contract. Each parser returns a result
 * that tests as false on failure and then carries the message in error().
 */
#include <gtest/gtest.h>

#include "session/src/session_entry_read.h"
#include "session/src/session_entry_write.h"
#include "session/src/session_file.h"
#include "session/src/session_peek.h"
#include "session_test_support.h"

namespace moxel {
namespace {

using testing::fixture_path;
using testing::read_text_file;

// One fixture is read and written back, and the result must equal a second fixture byte for byte.
// A change of key order or spacing in the writer fails here even if its output would still parse.
TEST(SessionFormat, GoldenFixtureOpensAndWritesBackCanonically) {
    auto session = SessionFile::open(fixture_path("golden_input.jsonl"));
    ASSERT_TRUE(session) << session.error();
    EXPECT_TRUE(session->warnings().empty());
    EXPECT_EQ(session->entries().size(), 14u);
    // The lines are joined without a separator, so each serialize call has to bring its own
    // newline.
    std::string written = serialize_header_line(session->header());
    for (const auto& entry : session->entries()) written += serialize_entry_line(entry);
    EXPECT_EQ(written, read_text_file(fixture_path("golden_canonical.jsonl")));

    // Every kind is there; the null-target leaf entry made the last message a new root.
    std::vector<std::string> kinds;
    for (const auto& entry : session->entries()) kinds.emplace_back(entry.type_name());
    for (const char* kind : {"message", "model_change", "thinking_level_change", "compaction",
                             "branch_summary", "session_info", "label", "leaf"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
    // With its parent cut off, the last message has no ancestor to walk to, which is why the path
    // holds one entry although the file has 14.
    EXPECT_EQ(session->leaf(), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(session->path_to().size(), 1u);

    // The canonical form reads back to the same entries.
    auto canonical = SessionFile::open(fixture_path("golden_canonical.jsonl"));
    // ASSERT rather than EXPECT, because the comparisons below dereference the result.
    ASSERT_TRUE(canonical) << canonical.error();
    EXPECT_EQ(canonical->entries(), session->entries());
    EXPECT_EQ(canonical->header(), session->header());
}

TEST(SessionFormat, EntryReaderRejects) {
    // Members shared by the longer cases, without braces: a case puts its type in front and the
    // rest behind. The length matters too, since the trailing-characters case below counts these
    // 40 characters in its column.
    const std::string base = R"("id":"a","parentId":null,"timestamp":"t")";
    // A repeated key is refused even when the format has no use for it, as with extra. Numbers
    // fail in two ways: -1 is an integer out of range, 1.5 is the wrong kind of number. The column
    // counts from 1: the opening with the leaf type takes 15 characters, base 40, the closing
    // brace is the 56th and the space the 57th, so the stray x stands at 58.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"type":"label","id":"a","id":"b","timestamp":"t","targetId":"x"})",
         "duplicate field `id`"},
        {R"({"type":"label","extra":1,"extra":2,"id":"a","timestamp":"t","targetId":"x"})",
         "duplicate field `extra`"},
        {R"({"type":"note","id":"a","timestamp":"t"})",
         "unknown variant `note`, expected one of `message`, `model_change`, "
         "`thinking_level_change`, `compaction`, "
         "`branch_summary`, `session_info`, `label`, `leaf`"},
        {R"({"id":"a","timestamp":"t"})", "missing field `type`"},
        {R"({"type":"leaf","timestamp":"t","targetId":null})", "missing field `id`"},
        {R"({"type":"leaf","id":"a","targetId":null})", "missing field `timestamp`"},
        {R"({"type":"leaf","id":7,"timestamp":"t"})",
         "invalid type: integer `7`, expected a string"},
        {"{\"type\":\"compaction\"," + base +
             R"(,"summary":"s","firstKeptEntryId":"a","tokensBefore":-1})",
         "invalid value: integer `-1`, expected u64"},
        {"{\"type\":\"compaction\"," + base +
             R"(,"summary":"s","firstKeptEntryId":"a","tokensBefore":1.5})",
         "invalid type: floating point `1.5`, expected u64"},
        {"{\"type\":\"compaction\"," + base + R"(,"summary":"s","firstKeptEntryId":"a"})",
         "missing field `tokensBefore`"},
        {"{\"type\":\"label\"," + base + "}", "missing field `targetId`"},
        {"{\"type\":\"model_change\"," + base + R"(,"provider":"p"})", "missing field `modelId`"},
        {"{\"type\":\"message\"," + base + "}", "missing field `message`"},
        {"{\"type\":\"message\"," + base + R"(,"message":{"role":"system"}})",
         "unknown variant `system`, expected one of `user`, `assistant`, `toolResult`"},
        {"{\"type\":\"leaf\"," + base + "} x", "trailing characters at line 1 column 58"},
        {"[1]", "invalid type: sequence, expected internally tagged enum SessionEntry"},
    };
    for (const auto& [line, expected] : cases) {
        auto entry = parse_session_entry(line);
        ASSERT_FALSE(entry) << line;
        EXPECT_EQ(entry.error(), expected) << line;
    }
}

TEST(SessionFormat, HeaderReader) {
    // The version has to be written as an integer that fits 32 bits: 4294967296 is one more than
    // the largest u32, and 3.0 is refused for its form although its value is whole.
    const std::pair<std::string, std::string> rejected[] = {
        {R"({"version":3,"id":"i","timestamp":"t","cwd":"/"})", "missing field `type`"},
        {R"({"type":"sessions","version":3,"id":"i","timestamp":"t","cwd":"/"})",
         "unknown variant `sessions`, expected `session`"},
        {R"({"type":"session","id":"i","timestamp":"t","cwd":"/"})", "missing field `version`"},
        {R"({"type":"session","version":3,"id":"i","timestamp":"t"})", "missing field `cwd`"},
        {R"({"type":"session","version":-3,"id":"i","timestamp":"t","cwd":"/"})",
         "invalid value: integer `-3`, expected u32"},
        {R"({"type":"session","version":3.0,"id":"i","timestamp":"t","cwd":"/"})",
         "invalid type: floating point `3.0`, expected u32"},
        {R"({"type":"session","version":4294967296,"id":"i","timestamp":"t","cwd":"/"})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"session","version":3,"version":3,"id":"i","timestamp":"t","cwd":"/"})",
         "duplicate field `version`"},
    };
    for (const auto& [line, expected] : rejected) {
        auto header = parse_session_header(line);
        ASSERT_FALSE(header) << line;
        EXPECT_EQ(header.error(), expected) << line;
    }
    // Other versions, extra keys and a null parent are accepted; the version is kept as read.
    auto header = parse_session_header(
        R"({"type":"session","version":4,"x":[],"id":"i","timestamp":"t","cwd":"/","parentSession":null})");
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->version, 4u);
    EXPECT_FALSE(header->parent_session);
    // Writing drops the unknown x and the null parent, so a header that is read and rewritten
    // loses the keys the reader has no field for.
    EXPECT_EQ(serialize_header_line(*header),
              R"({"type":"session","version":4,"id":"i","timestamp":"t","cwd":"/"})"
              "\n");
}

TEST(SessionFormat, PeekViews) {
    // Here type comes last in both the entry and one block, so the parser can't rely on key order.
    // An assistant's text blocks are joined without a separator, giving "ab".
    auto entry = parse_peek_entry(
        R"({"id":"x","message":{"content":[{"type":"text","text":"a"},{"type":"toolCall","id":"c","arguments":{"text":"no"}},{"text":"b","type":"text","extra":[1]}],"role":"assistant"},"type":"message"})");
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->type, "message");
    EXPECT_EQ(peek_message_text(*entry->message), "ab");
    // The "no" inside the tool call's arguments belongs to a nested object and must not end up as
    // the block's own text.
    EXPECT_EQ(entry->message->content[1].text, "");

    // For a user message the first text block decides, even when it is empty; the image before it
    // is skipped and "later" is not used as a fallback.
    auto user = parse_peek_entry(
        R"({"type":"message","message":{"role":"user","content":[{"type":"image"},{"type":"text","text":""},{"type":"text","text":"later"}]}})");
    ASSERT_TRUE(user) << user.error();
    EXPECT_EQ(peek_message_text(*user->message), "");

    // A message entry without a body still parses, and a missing member and an explicit null both
    // leave the message unset. Callers therefore have to check it before use.
    EXPECT_FALSE(parse_peek_entry(R"({"type":"message"})")->message);
    EXPECT_FALSE(parse_peek_entry(R"({"type":"message","message":null,"name":null})")->message);
    EXPECT_EQ(parse_peek_entry(R"({"type":"session_info","name":"N"})")->name, "N");
    // Tool results yield no text, although this one has a text block.
    EXPECT_EQ(peek_message_text(PeekMessage{"toolResult", {{"text", "t"}}}), "");

    const std::pair<std::string, std::string> rejected[] = {
        {R"({"type":"message","message":{"role":"user","content":"hi"}})",
         "invalid type: string, expected a sequence"},
        {R"({"type":"message","type":"message"})", "duplicate field `type`"},
        {R"({"message":null})", "missing field `type`"},
        {R"({"type":"message","message":{"content":[]}})", "missing field `role`"},
        {R"({"type":"message","message":{"role":"user","content":[{"text":"a"}]}})",
         "missing field `type`"},
        {R"({"type":"message","message":{"role":"user","content":[{"type":"text","text":1}]}})",
         "invalid type: number, expected a string"},
        {R"({"type":"x"}{)", "trailing characters"},
    };
    for (const auto& [line, expected] : rejected) {
        auto peek = parse_peek_entry(line);
        ASSERT_FALSE(peek) << line;
        // Compares just as many leading characters as the table gives, so the message may go on
        // after them, unlike the exact match used for the full parsers above.
        EXPECT_EQ(peek.error().substr(0, expected.size()), expected) << line;
    }
}

}  // namespace
}  // namespace moxel
