#pragma once
// Reading records from a JsonNode with fixed error texts: "missing field `id`",
// "duplicate field `content`", "invalid type: integer `5`, expected a string". Used by the
// readers of messages and of session lines, whose texts users see when a file is damaged.
#include <array>
#include <cstdint>
#include <functional>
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

// One field of a record: its key, whether the record must have it, and what reads its value.
struct FieldReader {
    std::string_view key;
    bool required;
    std::function<Status(const JsonNode&)> read;
};

// Goes through an object's members in order: a member whose key names a field is handed to that
// field's reader; a field's second member is an error; other members, and the tag (which the
// caller has read already), are skipped. Then the first required field that was not seen, in the
// table's order, is an error.
Status read_fields(const std::vector<JsonMember>& members, std::span<const FieldReader> fields,
                   std::string_view tag = {});
Status read_fields(const std::vector<JsonMember>& members,
                   std::initializer_list<FieldReader> fields, std::string_view tag = {});

// Field values. The optional forms take null as absent.
Status read_text_value(const JsonNode& value, std::string& out);
Status read_optional_text_value(const JsonNode& value, std::optional<std::string>& out);
Status read_bool_value(const JsonNode& value, bool& out);
Status read_optional_bool_value(const JsonNode& value, std::optional<bool>& out);
Status read_i64_value(const JsonNode& value, std::int64_t& out);
Status read_u64_value(const JsonNode& value, std::uint64_t& out);
Status read_optional_u64_value(const JsonNode& value, std::optional<std::uint64_t>& out);
Status read_u32_value(const JsonNode& value, std::uint32_t& out);
// Any number; integers are taken as floats.
Status read_f64_value(const JsonNode& value, double& out);

// The reader above that fits the target's type.
inline Status read_value(const JsonNode& value, std::string& out) {
    return read_text_value(value, out);
}
inline Status read_value(const JsonNode& value, std::optional<std::string>& out) {
    return read_optional_text_value(value, out);
}
inline Status read_value(const JsonNode& value, bool& out) { return read_bool_value(value, out); }
inline Status read_value(const JsonNode& value, std::optional<bool>& out) {
    return read_optional_bool_value(value, out);
}
inline Status read_value(const JsonNode& value, std::int64_t& out) {
    return read_i64_value(value, out);
}
inline Status read_value(const JsonNode& value, std::uint64_t& out) {
    return read_u64_value(value, out);
}
inline Status read_value(const JsonNode& value, std::optional<std::uint64_t>& out) {
    return read_optional_u64_value(value, out);
}
inline Status read_value(const JsonNode& value, std::uint32_t& out) {
    return read_u32_value(value, out);
}
inline Status read_value(const JsonNode& value, double& out) { return read_f64_value(value, out); }

// A field read straight into `target`, which must outlive the reading.
template <class T>
FieldReader required_field(std::string_view key, T& target) {
    return {key, true, [&target](const JsonNode& value) { return read_value(value, target); }};
}
template <class T>
FieldReader optional_field(std::string_view key, T& target) {
    return {key, false, [&target](const JsonNode& value) { return read_value(value, target); }};
}

// The tag of an internally tagged object (it may stand anywhere): the index of the variant that
// its string value names. Fails on a second tag, a value that is not a string, an unknown name
// ("unknown variant `x`, expected one of `a`, `b`") and a missing tag.
Result<std::size_t> read_variant_tag(const JsonNode& object, std::string_view tag,
                                     std::span<const std::string_view> variants);
inline Result<std::size_t> read_variant_tag(const JsonNode& object, std::string_view tag,
                                            std::initializer_list<std::string_view> variants) {
    return read_variant_tag(object, tag,
                            std::span<const std::string_view>(variants.begin(), variants.size()));
}

// The entry of `variants` (a table of structs with a `name`) that the object's tag names, with
// the errors of read_variant_tag.
template <class Variant, std::size_t N>
Result<const Variant*> read_variant(const JsonNode& object, std::string_view tag,
                                    const std::array<Variant, N>& variants) {
    std::array<std::string_view, N> names;
    for (std::size_t i = 0; i < N; ++i) names[i] = variants[i].name;
    auto index = read_variant_tag(object, tag, names);
    if (!index) return fail(std::move(index.error()));
    return &variants[*index];
}

}  // namespace moxel
