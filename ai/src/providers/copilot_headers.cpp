#include "ai/src/providers/copilot_headers.h"

namespace moxel {

bool messages_have_images(const std::vector<Message>& messages) {
    auto any_image = [](const std::vector<ContentBlock>& content) {
        for (const auto& block : content)
            if (block.as_image()) return true;
        return false;
    };
    for (const auto& message : messages) {
        if (auto* user = message.as_user(); user && any_image(user->content)) return true;
        if (auto* result = message.as_tool_result(); result && any_image(result->content))
            return true;
    }
    return false;
}

HttpHeaders copilot_dynamic_headers(const std::vector<Message>& messages, bool images) {
    HttpHeaders headers;
    bool by_user = messages.empty() || messages.back().as_user();
    headers.push_back({"X-Initiator", by_user ? "user" : "agent"});
    headers.push_back({"Openai-Intent", "conversation-edits"});
    if (images) headers.push_back({"Copilot-Vision-Request", "true"});
    return headers;
}

}  // namespace moxel
