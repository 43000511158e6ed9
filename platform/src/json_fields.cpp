/*
 * Reads parsed JSON nodes into C++ values and words the errors for input that does not fit.
 * read_fields walks an object's members and passes each known one to its field's reader, for which
 * the typed read functions below can serve; read_variant_tag picks one of several named variants
 * from a tag member. The first error ends the reading and is returned, so outputs filled before it
 * keep their new values.
 */
#include "platform/src/json_fields.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace moxel {

std::string invalid_type_error(const JsonNode& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

std::string duplicate_field_error(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::string missing_field_error(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

// Members are read in the order of the text, not of `fields`, so with several errors the earliest
// in the text is reported. Missing fields are looked for only after that, in the order of
// `fields`.
Status read_fields(const std::vector<JsonMember>& members, std::span<const FieldReader> fields,
                   std::string_view tag) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& member : members) {
        // The tag belongs to read_variant_tag, so it is neither read nor checked for duplicates
        // here; an empty `tag` skips nothing.
        if (!tag.empty() && member.key == tag) continue;
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const FieldReader& f) { return f.key == member.key; });
        // Unknown keys are ignored, even when repeated.
        if (field == fields.end()) continue;
        const auto index = static_cast<std::size_t>(field - fields.begin());
        if (seen[index]) return fail(duplicate_field_error(member.key));
        // Marked before reading, by position in `fields`. A member holding null therefore counts
        // as present, and its reader decides whether null is acceptable.
        seen[index] = true;
        if (auto status = field->read(member.value); !status) return status;
    }
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (fields[index].required && !seen[index])
            return fail(missing_field_error(fields[index].key));
    }
    return {};
}

Status read_fields(const std::vector<JsonMember>& members,
                   std::initializer_list<FieldReader> fields, std::string_view tag) {
    return read_fields(members, std::span<const FieldReader>(fields.begin(), fields.size()), tag);
}

// Returns the tag's index in `variants`. The loop goes on after a match so that a second tag
// member is reported as a duplicate.
Result<std::size_t> read_variant_tag(const JsonNode& object, std::string_view tag,
                                     std::span<const std::string_view> variants) {
    std::optional<std::size_t> found;
    for (const auto& member : object.members) {
        if (member.key != tag) continue;
        if (found) return fail(duplicate_field_error(tag));
        if (!member.value.is_string())
            return fail(invalid_type_error(member.value, "variant identifier"));
        std::size_t index = 0;
        for (auto name : variants) {
            if (name == member.value.string) break;
            ++index;
        }
        // An index equal to the size means that no name matched. With variants a and b, the tag x
        // gives "unknown variant `x`, expected one of `a`, `b`"; with a alone it ends in "expected
        // `a`".
        if (index == variants.size()) {
            std::string expected;
            for (auto name : variants) {
                if (!expected.empty()) expected.append(", ");
                expected.append(fmt::format("`{}`", name));
            }
            return fail(fmt::format("unknown variant `{}`, expected {}{}", member.value.string,
                                    variants.size() == 1 ? "" : "one of ", expected));
        }
        found = index;
    }
    if (!found) return fail(missing_field_error(tag));
    return *found;
}

Status read_text_value(const JsonNode& value, std::string& out) {
    if (!value.is_string()) return fail(invalid_type_error(value, "a string"));
    out = value.string;
    return {};
}

Status read_optional_text_value(const JsonNode& value, std::optional<std::string>& out) {
    // Null clears any earlier value, whereas a wrong type fails and leaves `out` untouched.
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_string()) return fail(invalid_type_error(value, "a string"));
    out = value.string;
    return {};
}

Status read_bool_value(const JsonNode& value, bool& out) {
    if (value.kind != JsonNode::Kind::Bool) return fail(invalid_type_error(value, "a boolean"));
    out = value.boolean;
    return {};
}

Status read_optional_bool_value(const JsonNode& value, std::optional<bool>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (value.kind != JsonNode::Kind::Bool) return fail(invalid_type_error(value, "a boolean"));
    out = value.boolean;
    return {};
}

Status read_i64_value(const JsonNode& value, std::int64_t& out) {
    if (value.kind == JsonNode::Kind::Negative) {
        out = value.negative_value;
        return {};
    }
    if (value.kind == JsonNode::Kind::Unsigned) {
        // Compared as unsigned before the cast: 9223372036854775808 is one above the maximum and
        // would otherwise turn negative.
        if (value.unsigned_value >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(
                fmt::format("invalid value: integer `{}`, expected i64", value.unsigned_value));
        out = static_cast<std::int64_t>(value.unsigned_value);
        return {};
    }
    return fail(invalid_type_error(value, "i64"));
}

Status read_u64_value(const JsonNode& value, std::uint64_t& out) {
    if (value.kind == JsonNode::Kind::Unsigned) {
        out = value.unsigned_value;
        return {};
    }
    // A negative integer is the right type but out of range, so it gets "invalid value";
    // non-integers get "invalid type".
    if (value.kind == JsonNode::Kind::Negative)
        return fail(fmt::format("invalid value: integer `{}`, expected u64", value.negative_value));
    return fail(invalid_type_error(value, "u64"));
}

Status read_optional_u64_value(const JsonNode& value, std::optional<std::uint64_t>& out) {
    if (value.is_null()) return {};
    // Read into a local first, so a failed read leaves `out` as it was.
    std::uint64_t number = 0;
    if (auto status = read_u64_value(value, number); !status) return status;
    out = number;
    return {};
}

Status read_u32_value(const JsonNode& value, std::uint32_t& out) {
    if (value.kind == JsonNode::Kind::Unsigned) {
        // Without this check the cast would keep only the low 32 bits and turn 4294967296 into 0.
        if (value.unsigned_value > std::numeric_limits<std::uint32_t>::max())
            return fail(
                fmt::format("invalid value: integer `{}`, expected u32", value.unsigned_value));
        out = static_cast<std::uint32_t>(value.unsigned_value);
        return {};
    }
    if (value.kind == JsonNode::Kind::Negative)
        return fail(fmt::format("invalid value: integer `{}`, expected u32", value.negative_value));
    return fail(invalid_type_error(value, "u32"));
}

Status read_f64_value(const JsonNode& value, double& out) {
    switch (value.kind) {
        case JsonNode::Kind::Unsigned:
            // Integers are accepted as doubles, but beyond 2^53 they may be rounded:
            // 9007199254740993 becomes 9007199254740992.
            out = static_cast<double>(value.unsigned_value);
            return {};
        case JsonNode::Kind::Negative:
            out = static_cast<double>(value.negative_value);
            return {};
        case JsonNode::Kind::Float:
            out = value.float_value;
            return {};
        default:
            return fail(invalid_type_error(value, "f64"));
    }
}

}  // namespace moxel
