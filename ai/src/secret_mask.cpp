/*
 * Masks a key in place, scanning left to right.
 */
#include "ai/src/secret_mask.h"

namespace moxel {

std::string hide_secret(std::string text, const std::optional<std::string>& secret) {
    constexpr std::size_t kShortestSecret = 8;
    if (!secret || secret->size() < kShortestSecret) return text;
    // The search resumes after the inserted mask, so replaced text is never scanned again.
    for (std::size_t at = text.find(*secret); at != std::string::npos;
         at = text.find(*secret, at + kHiddenSecret.size()))
        text.replace(at, secret->size(), kHiddenSecret);
    return text;
}

}  // namespace moxel
