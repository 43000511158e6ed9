#pragma once
// The built-in model catalog as constant tables, generated at build time from
// ai/src/models/models.json: the program builds its `Model` values from them without parsing
// any text at start. The tables hold offsets and counts instead of pointers, so that they need
// no relocation when the program is loaded and stay in read-only pages until a model is built.
#include <cstdint>
#include <span>
#include <string_view>

#include "ai/src/model.h"

namespace moxel {

// A piece of the catalog's text.
struct BuiltinText {
    std::uint32_t offset = 0, size = 0;
};

// Entries [first, first + count) of one of the catalog's lists.
struct BuiltinRange {
    std::uint32_t first = 0, count = 0;
};

struct BuiltinThinkingLevel {
    ThinkingLevel level = ThinkingLevel::Off;
    bool supported = false;  // false: the level maps to null
    BuiltinText value;
};

struct BuiltinHeader {
    BuiltinText name, value;
};

// One member of a model's compat object; the catalog's compat values are scalars.
struct BuiltinCompatMember {
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, Text };
    BuiltinText key;
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double number = 0;
    BuiltinText text;
};

struct BuiltinModel {
    BuiltinText group;  // the provider's key in the catalog
    BuiltinText key;    // the model's key within its provider
    BuiltinText id, name, api, provider, base_url;
    bool reasoning = false;
    bool has_thinking_level_map = false;
    BuiltinRange thinking_levels;
    BuiltinRange input;  // of `inputs`
    ModelCost cost;
    std::uint64_t context_window = 0;
    std::uint64_t max_tokens = 0;
    bool has_headers = false;
    BuiltinRange headers;
    bool has_compat = false;
    BuiltinRange compat;  // members in the file's order
};

struct BuiltinCatalog {
    std::string_view text;                 // every string of the tables
    std::span<const BuiltinModel> models;  // in the order of the catalog file
    std::span<const BuiltinThinkingLevel> thinking_levels;
    std::span<const BuiltinText> inputs;
    std::span<const BuiltinHeader> headers;
    std::span<const BuiltinCompatMember> compat_members;

    std::string_view operator[](BuiltinText piece) const {
        return text.substr(piece.offset, piece.size);
    }
    Model model(const BuiltinModel& entry) const;
};

BuiltinCatalog builtin_catalog();

}  // namespace moxel
