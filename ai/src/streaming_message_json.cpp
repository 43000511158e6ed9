#include "ai/src/streaming_message_json.h"

#include "ai/src/message_json.h"

namespace moxel {
namespace {

// What became of a block between two states of a message.
struct BlockChange {
    enum class Kind { Same, Grown, Other } kind = Kind::Other;
    std::string_view added;  // Grown: the bytes appended to its text or thinking
};

// A text that holds `before` with `now`'s bytes appended: constant time when both share their
// buffer, a comparison of the old bytes otherwise (after the text moved to a larger buffer).
BlockChange text_change(const SharedText& before, const SharedText& now) {
    if (now.size() < before.size()) return {};
    if (!now.extends(before) && !now.view().starts_with(before.view())) return {};
    if (now.size() == before.size()) return {BlockChange::Kind::Same, {}};
    return {BlockChange::Kind::Grown, now.view().substr(before.size())};
}

BlockChange change_between(const ContentBlock& before, const ContentBlock& now) {
    if (before.index() != now.index()) return {};
    if (auto* text = now.as_text()) {
        const TextContent& old = *before.as_text();
        if (old.text_signature != text->text_signature) return {};
        return text_change(old.text, text->text);
    }
    if (auto* thinking = now.as_thinking()) {
        const ThinkingContent& old = *before.as_thinking();
        if (old.thinking_signature != thinking->thinking_signature ||
            old.redacted != thinking->redacted)
            return {};
        return text_change(old.thinking, thinking->thinking);
    }
    if (auto* call = now.as_tool_call()) {
        // Arguments are compared by identity: comparing values would work out a deferred value
        // that may never be read otherwise, and a new value is written again anyway.
        const ToolCall& old = *before.as_tool_call();
        const bool same = old.id == call->id && old.name == call->name &&
                          old.arguments.same_value(call->arguments) &&
                          old.thought_signature == call->thought_signature;
        return {same ? BlockChange::Kind::Same : BlockChange::Kind::Other, {}};
    }
    return {before == now ? BlockChange::Kind::Same : BlockChange::Kind::Other, {}};
}

}  // namespace

std::string_view StreamingMessageJson::update(const AssistantMessage& message) {
    if (!written_ || message.content.size() != blocks_.size()) {
        rewrite(message);
        return json_;
    }
    std::ptrdiff_t shift = 0;  // how much the blocks before the current one grew
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        Block& block = blocks_[i];
        // Unsigned arithmetic wraps, so a block that shrank before this one moves it back.
        block.begin += static_cast<std::size_t>(shift);
        block.end += static_cast<std::size_t>(shift);
        if (block.text_end) *block.text_end += static_cast<std::size_t>(shift);
        const ContentBlock& now = message.content[i];
        const BlockChange change = change_between(block.source, now);
        if (change.kind == BlockChange::Kind::Same) continue;
        if (change.kind == BlockChange::Kind::Grown && block.text_end) {
            // Each byte's escape stands alone, so the escape of the grown text is that of the old
            // text followed by that of the new bytes (here without their quotes).
            scratch_.clear();
            write_json_string(scratch_, change.added);
            const std::string_view escaped =
                std::string_view(scratch_).substr(1, scratch_.size() - 2);
            json_.insert(*block.text_end, escaped);
            block.end += escaped.size();
            *block.text_end += escaped.size();
            shift += static_cast<std::ptrdiff_t>(escaped.size());
            block.source = now;
        } else {
            shift += rewrite_block(block, now);
        }
    }
    blocks_end_ += static_cast<std::size_t>(shift);
    if (!refresh_fields(message)) rewrite(message);
    return json_;
}

void StreamingMessageJson::clear() {
    json_ = std::string();
    blocks_ = std::vector<Block>();
    scratch_ = std::string();
    written_ = false;
}

void StreamingMessageJson::rewrite(const AssistantMessage& message) {
    json_.clear();
    blocks_.clear();
    serialize_assistant_bare(message, json_, [&](std::string& out) {
        blocks_begin_ = out.size();
        for (const ContentBlock& content : message.content) {
            if (!blocks_.empty()) out.push_back(',');
            Block& block = blocks_.emplace_back();
            block.source = content;
            block.begin = out.size();
            block.text_end = serialize_json_marking_text_end(content, out);
            block.end = out.size();
        }
        blocks_end_ = out.size();
    });
    written_ = true;
}

std::ptrdiff_t StreamingMessageJson::rewrite_block(Block& block, const ContentBlock& now) {
    scratch_.clear();
    const std::optional<std::size_t> text_end = serialize_json_marking_text_end(now, scratch_);
    json_.replace(block.begin, block.end - block.begin, scratch_);
    const auto grown = static_cast<std::ptrdiff_t>(scratch_.size()) -
                       static_cast<std::ptrdiff_t>(block.end - block.begin);
    block.end = block.begin + scratch_.size();
    block.text_end.reset();
    if (text_end) block.text_end = block.begin + *text_end;
    block.source = now;
    return grown;
}

bool StreamingMessageJson::refresh_fields(const AssistantMessage& message) {
    scratch_.clear();
    std::size_t blocks_at = 0;
    serialize_assistant_bare(message, scratch_, [&](std::string& out) { blocks_at = out.size(); });
    const std::string_view written = scratch_;
    if (written.substr(0, blocks_at) != std::string_view(json_).substr(0, blocks_begin_))
        return false;
    const std::string_view fields = written.substr(blocks_at);
    if (std::string_view(json_).substr(blocks_end_) != fields)
        json_.replace(blocks_end_, std::string::npos, fields);
    return true;
}

}  // namespace moxel
