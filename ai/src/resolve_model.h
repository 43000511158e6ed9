#pragma once
// Turning a loosely named model (a fragment of an id or name, "provider/id", a ":level" suffix,
// a provider alone, or nothing) into one model of the catalog and a thinking level.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai/src/model.h"
#include "platform/src/result.h"

namespace moxel {

std::optional<ThinkingLevel> parse_thinking_level(std::string_view text);

// The thinking level of a run when nothing names one.
inline constexpr ThinkingLevel kDefaultThinkingLevel = ThinkingLevel::High;

// The level that a model pattern's ":level" suffix names, else the one `thinking` names; nothing
// when neither names a level (a text that is no level names none). resolve_initial_model takes
// this level, or kDefaultThinkingLevel, before fitting it to the model.
std::optional<ThinkingLevel> named_thinking_level(const std::optional<std::string>& pattern,
                                                  const std::optional<std::string>& thinking);

Result<std::pair<Model, ThinkingLevel>> resolve_initial_model(
    const std::optional<std::string>& provider, const std::optional<std::string>& pattern,
    const std::optional<std::string>& thinking);

// The model of a start-up choice, whose provider comes from a flag or only from the settings.
// A provider named for this choice (`chosen_provider`, as --provider) counts as in
// resolve_initial_model. A provider that is only a default (the settings' defaultProvider) is
// tried first with the whole pattern, so that its ids holding a "/" still resolve there; when
// nothing of it matches and the part before the pattern's first "/" names a catalog provider,
// the pattern resolves as "provider/id" after all.
Result<std::pair<Model, ThinkingLevel>> resolve_model_choice(
    const std::optional<std::string>& chosen_provider,
    const std::optional<std::string>& default_provider, const std::optional<std::string>& pattern,
    const std::optional<std::string>& thinking);

// Dated ids end in "-" and eight ASCII digits, as in "claude-3-7-sonnet-20250219".
bool is_dated_model_id(std::string_view id);
// The order of fuzzy candidates: undated before dated, then the greater id first.
bool fuzzy_candidate_before(const Model& a, const Model& b);
// Whether the lower-cased id, or else the lower-cased name, contains the lower-cased text.
bool model_id_matches_fuzzy(const Model& model, std::string_view lowered_text);

}  // namespace moxel
