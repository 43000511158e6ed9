#pragma once
// Reading records from a JsonNode with fixed error texts: "missing field `id`",
// "duplicate field `content`", "invalid type: integer `5`, expected a string". Used by the
// readers of messages and of session lines, whose texts users see when a file is damaged.
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/src/json_node.h"
#include "platform/src/result.h"

namespace moxel {

std::string invalid_type_error(const JsonNode& value, std::string_view expected);
std::string duplicate_field_error(std::string_view key);
std::string missing_field_error(std::string_view key);

struct JsonField {
    std::string_view key;
    bool required;
};

// Goes through an object's members in order: a member naming one of `fields` is handed to
// `read(index, value)`; a field's second member is an error; other members, and the tag (which
// the caller has read already), are skipped. Then the first required field that was not seen,
// in declared order, is an error. At most 16 fields.
template <class ReadField>
Status read_record(const std::vector<JsonMember>& members, std::span<const JsonField> fields, std::string_view tag,
                   ReadField&& read) {
    std::bitset<16> seen;
    for (const auto& member : members) {
        if (!tag.empty() && member.key == tag) continue;
        std::size_t index = 0;
        for (const auto& field : fields) {
            if (field.key == member.key) break;
            ++index;
        }
        if (index == fields.size()) continue;
        if (seen[index]) return fail(duplicate_field_error(member.key));
        seen[index] = true;
        if (auto status = read(index, member.value); !status) return status;
    }
    std::size_t index = 0;
    for (const auto& field : fields) {
        if (field.required && !seen[index]) return fail(missing_field_error(field.key));
        ++index;
    }
    return {};
}

template <class ReadField>
Status read_record(const std::vector<JsonMember>& members, std::initializer_list<JsonField> fields,
                   std::string_view tag, ReadField&& read) {
    return read_record(members, std::span<const JsonField>(fields.begin(), fields.size()), tag,
                       std::forward<ReadField>(read));
}

// The tag of an internally tagged object (it may stand anywhere): the index of the variant that
// its string value names. Fails on a second tag, a value that is not a string, an unknown name
// ("unknown variant `x`, expected one of `a`, `b`") and a missing tag.
Result<std::size_t> read_variant_tag(const JsonNode& object, std::string_view tag,
                                     std::initializer_list<std::string_view> variants);

// Field values. The optional forms take null as absent.
Status read_text_value(const JsonNode& value, std::string& out);
Status read_optional_text_value(const JsonNode& value, std::optional<std::string>& out);
Status read_bool_value(const JsonNode& value, bool& out);
Status read_optional_bool_value(const JsonNode& value, std::optional<bool>& out);
Status read_i64_value(const JsonNode& value, std::int64_t& out);
Status read_u64_value(const JsonNode& value, std::uint64_t& out);
Status read_u32_value(const JsonNode& value, std::uint32_t& out);
// Any number; integers are taken as floats.
Status read_f64_value(const JsonNode& value, double& out);

}  // namespace moxel
