#pragma once
// What --list-models prints: the catalog's models, sorted and filtered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/src/model.h"

namespace moxel {

// The (provider, id) pair that the model listing sorts by, and the order it gives.
std::pair<std::string_view, std::string_view> model_sort_key(const Model& model);
bool compare_models_by_key(const Model& left, const Model& right);

// "200K", "1M": whole thousands up to 999999, whole millions above.
std::string context_window_label(std::uint64_t tokens);

// The header and one line per model matching `search` (lower-cased substring of id or name),
// sorted by provider and id.
std::string model_listing_text(std::vector<Model> models, const std::optional<std::string>& search);

}  // namespace moxel
