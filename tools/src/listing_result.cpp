/*
 * Builds the answer of a listing tool: cuts the text to the byte limit, adds one bracketed note
 * naming the limits that were met, and mirrors them in the details.
 */
#include "tools/src/listing_result.h"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <vector>

#include "tools/src/truncate.h"

namespace moxel {

ToolResult listing_result(const std::string& listing, const ListingLimit& limit) {
    // Only bytes are limited here; the caller has already applied its own limit on entries.
    HeadTruncation cut = truncate_head(listing, NO_LINE_LIMIT);
    std::vector<std::string> notices;
    if (limit.reached) notices.push_back(limit.notice);
    if (cut.truncation.truncated)
        notices.push_back(fmt::format("{} limit reached", format_size(MAX_OUTPUT_BYTES)));
    std::string text = std::move(cut.content);
    if (!notices.empty()) text += fmt::format("\n\n[{}]", fmt::join(notices, ". "));

    Json details = Json::object();
    if (cut.truncation.truncated) details["truncation"] = truncation_to_value(cut.truncation);
    if (limit.reached) details[limit.details_key] = limit.limit;
    // Stays absent, rather than an empty object, when no limit was met.
    std::optional<Json> kept_details;
    if (!details.empty()) kept_details = std::move(details);
    return ToolResult{{ContentBlock::text(text)}, std::move(kept_details), false};
}

}  // namespace moxel
