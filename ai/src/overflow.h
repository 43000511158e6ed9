#pragma once
// Whether a finished request failed because the conversation no longer fits the context window.
#include <cstdint>
#include <string_view>

#include "ai/src/message.h"

namespace moxel {

bool is_context_overflow(const AssistantMessage& message, std::uint64_t context_window);

// The text holds `phrase` followed, after white space, by an ASCII digit.
bool phrase_then_digits(std::string_view text, std::string_view phrase);
bool phrase_then_digits_and_token(std::string_view text, std::string_view phrase);

}  // namespace moxel
