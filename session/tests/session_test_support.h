/*
 * Builds messages with fixed timestamps and reads fixture files, so that the session tests can
 * compare exact values without repeating the setup.
 */
#pragma once
// Small builders shared by the session tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "ai/src/message.h"
#include "session/src/session_entry.h"

namespace moxel::testing {

inline Message user_text(std::string_view text, std::int64_t timestamp = 1) {
    return UserMessage{{ContentBlock::text(text)}, timestamp};
}

inline Message assistant_text(std::string_view text, std::string provider = "anthropic",
                              std::string model = "claude") {
    AssistantMessage message;
    message.content = {ContentBlock::text(text)};
    message.api = "anthropic-messages";
    message.provider = std::move(provider);
    message.model = std::move(model);
    message.timestamp = 2;
    return message;
}

// Binary mode keeps line endings as they are, which byte-for-byte comparisons need. A file that
// can't be opened gives an empty string, not an error.
inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline std::string fixture_path(std::string_view name) {
    return std::string(MOXEL_TEST_DATA_DIR) + "/data/" + std::string(name);
}

// The text of a message's first text block.
inline std::string first_text(const Message& message) {
    // Points at the content of whichever kind the message holds. One of the three lookups has to
    // match, since the loop dereferences the pointer.
    const std::vector<ContentBlock>* content = nullptr;
    if (const auto* user = message.as_user()) content = &user->content;
    if (const auto* assistant = message.as_assistant()) content = &assistant->content;
    if (const auto* result = message.as_tool_result()) content = &result->content;
    // Stops at the first text block even if its text is empty; a message without one gives an
    // empty string.
    for (const auto& block : *content)
        if (const auto* text = block.as_text()) return text->text.str();
    return {};
}

}  // namespace moxel::testing
