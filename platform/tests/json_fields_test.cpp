/*
 * Checks how a JSON object is turned into a record or matched to a table entry by its tag. Text is
 * first parsed into a node whose member list keeps repeated keys, which is what lets read_fields
 * report a duplicate. The field table binds names to the record's variables, and read_variant
 * picks a table entry by the value of the tag member.
 */
#include "platform/src/json_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace moxel {
namespace {

struct Record {
    std::string id;
    std::optional<std::string> note;
    std::uint64_t count = 0;
};

// The fields write straight into the local record, which is returned only when read_fields
// succeeds, so a caller gets no half-filled record. "type" is passed as the tag, a key that
// read_fields accepts without a table entry.
Result<Record> read_test_record(std::string_view text) {
    auto node = parse_json_node(text);
    if (!node) return fail(node.error());
    Record record;
    auto status = read_fields(node->members,
                              {required_field("id", record.id), optional_field("note", record.note),
                               required_field("count", record.count)},
                              "type");
    if (!status) return fail(status.error());
    return record;
}

TEST(ReadFields, ReadsByNameInAnyOrderAndSkipsTheTagAndUnknownKeys) {
    auto record = read_test_record(R"({"count":3,"type":"x","other":[1],"id":"a","note":null})");
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->id, "a");
    EXPECT_EQ(record->note, std::nullopt);
    EXPECT_EQ(record->count, 3u);
}

// Parse errors and field errors leave read_test_record by the same path, and these texts carry no
// line or column.
TEST(ReadFields, NamesTheFaultOfTheRecord) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":"a"})", "missing field `count`"},
        {R"({})", "missing field `id`"},  // the first required field in the table's order
        {R"({"id":"a","count":1,"id":"b"})", "duplicate field `id`"},
        {R"({"id":5,"count":1})", "invalid type: integer `5`, expected a string"},
        {R"({"id":"a","count":-1})", "invalid value: integer `-1`, expected u64"},
    };
    for (const auto& [text, error] : cases) {
        auto record = read_test_record(text);
        ASSERT_FALSE(record) << text;
        EXPECT_EQ(record.error(), error) << text;
    }
}

struct Kind {
    std::string_view name;
    int number;
};
constexpr std::array<Kind, 2> kKinds = {{{"first", 1}, {"second", 2}}};

TEST(ReadVariant, FindsTheTableEntryTheTagNames) {
    auto read = [](std::string_view text) -> Result<int> {
        auto node = parse_json_node(text);
        if (!node) return fail(node.error());
        auto kind = read_variant(*node, "type", kKinds);
        if (!kind) return fail(kind.error());
        // The result points to an entry of the table, hence the second dereference.
        return (*kind)->number;
    };
    EXPECT_EQ(read(R"({"a":1,"type":"second"})"), 2);
    // The names are listed in the table's order.
    EXPECT_EQ(read(R"({"type":"third"})"),
              fail("unknown variant `third`, expected one of `first`, `second`"));
    EXPECT_EQ(read(R"({"a":1})"), fail("missing field `type`"));
}

}  // namespace
}  // namespace moxel
