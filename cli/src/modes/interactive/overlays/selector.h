#pragma once
// A list to pick one item from, filtered by a typed query: models, themes, thinking levels and
// fork points.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace moxel {

enum class SelectorKind : std::uint8_t { Model, Theme, ThinkingLevel, ForkPoint };

struct SelectorItem {
    std::string label;  // searched
    std::string value;  // what confirming uses: a model key, a theme name, a level, an entry id
    std::optional<std::string> detail;  // searched as well
    std::optional<std::string> note;    // shown only
    bool current = false;               // the entry in force now

    SelectorItem() = default;
    SelectorItem(std::string label, std::string value)
        : label(std::move(label)), value(std::move(value)) {}
};

struct SelectorState {
    std::string title;
    std::vector<SelectorItem> items;
    std::string query;
    std::size_t selected = 0;  // into the filtered list; clamped where used
    SelectorKind kind = SelectorKind::Model;

    SelectorState(SelectorKind kind, std::string title, std::vector<SelectorItem> items)
        : title(std::move(title)), items(std::move(items)), kind(kind) {}
};

// The items, in order, whose lowercased label or detail contains the lowercased query.
std::vector<const SelectorItem*> selector_matches(const SelectorState& selector);

}  // namespace moxel
