#pragma once
// The per-request headers of GitHub Copilot.
#include <vector>

#include "ai/src/message.h"
#include "platform/src/http_client.h"

namespace moxel {

// Whether a user or tool-result message of the list holds an image.
bool messages_have_images(const std::vector<Message>& messages);

// "X-Initiator" (user or agent), "Openai-Intent", and "Copilot-Vision-Request" when images are
// sent.
HttpHeaders copilot_dynamic_headers(const std::vector<Message>& messages, bool images);

}  // namespace moxel
