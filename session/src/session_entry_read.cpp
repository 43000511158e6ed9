#include "session/src/session_entry_read.h"

#include "ai/src/message_read.h"
#include "platform/src/json_fields.h"

namespace moxel {

namespace {

// The object's first key that was given before, if any.
const std::string* repeated_key(const JsonNode& object) {
    const auto& members = object.members;
    for (std::size_t i = 1; i < members.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (members[i].key == members[j].key) return &members[i].key;
    return nullptr;
}

Result<JsonNode> parse_object_line(std::string_view line, std::string_view record) {
    auto node = parse_json_node(line);
    if (!node) return node;
    if (!node->is_object()) return fail(invalid_type_error(*node, record));
    if (const auto* key = repeated_key(*node)) return fail(duplicate_field_error(*key));
    return node;
}

// The variant's own fields after the three of the base.
template <class ReadVariant>
Status read_entry_fields(const JsonNode& object, EntryBase& base, std::initializer_list<JsonField> variant_fields,
                         ReadVariant&& read_variant) {
    std::vector<JsonField> all = {{"id", true}, {"parentId", false}, {"timestamp", true}};
    all.insert(all.end(), variant_fields.begin(), variant_fields.end());
    auto dispatch = [&](std::size_t index, const JsonNode& value) -> Status {
        switch (index) {
            case 0: return read_text_value(value, base.id);
            case 1: return read_optional_text_value(value, base.parent_id);
            case 2: return read_text_value(value, base.timestamp);
            default: return read_variant(index - 3, value);
        }
    };
    return read_record(object.members, std::span<const JsonField>(all), "type", dispatch);
}

}  // namespace

Result<SessionHeader> parse_session_header(std::string_view line) {
    auto object = parse_object_line(line, "struct SessionHeader");
    if (!object) return fail(object.error());
    auto tag = read_variant_tag(*object, "type", {"session"});
    if (!tag) return fail(tag.error());
    SessionHeader header;
    auto status = read_record(object->members,
                              {{"version", true}, {"id", true}, {"timestamp", true}, {"cwd", true}, {"parentSession", false}},
                              "type", [&](std::size_t index, const JsonNode& value) -> Status {
                                  switch (index) {
                                      case 0: return read_u32_value(value, header.version);
                                      case 1: return read_text_value(value, header.id);
                                      case 2: return read_text_value(value, header.timestamp);
                                      case 3: return read_text_value(value, header.cwd);
                                      default: return read_optional_text_value(value, header.parent_session);
                                  }
                              });
    if (!status) return fail(status.error());
    return header;
}

Result<SessionEntry> parse_session_entry(std::string_view line) {
    auto object = parse_object_line(line, "internally tagged enum SessionEntry");
    if (!object) return fail(object.error());
    auto tag = read_variant_tag(*object, "type",
                                {"message", "model_change", "thinking_level_change", "compaction", "branch_summary",
                                 "session_info", "label", "leaf"});
    if (!tag) return fail(tag.error());
    EntryBase base;
    Status status;
    SessionEntry entry{LeafEntry{}};
    switch (*tag) {
        case 0: {
            std::optional<Message> message;
            status = read_entry_fields(*object, base, {{"message", true}}, [&](std::size_t, const JsonNode& value) -> Status {
                auto read = deserialize_tagged(value);
                if (!read) return fail(read.error());
                message = std::move(*read);
                return {};
            });
            if (status) entry = MessageEntry{std::move(base), std::move(*message)};
            break;
        }
        case 1: {
            ModelChangeEntry change;
            status = read_entry_fields(*object, base, {{"provider", true}, {"modelId", true}},
                                       [&](std::size_t index, const JsonNode& value) {
                                           return read_text_value(value, index == 0 ? change.provider : change.model_id);
                                       });
            change.base = std::move(base);
            entry = std::move(change);
            break;
        }
        case 2: {
            ThinkingLevelChangeEntry change;
            status = read_entry_fields(*object, base, {{"thinkingLevel", true}}, [&](std::size_t, const JsonNode& value) {
                return read_text_value(value, change.thinking_level);
            });
            change.base = std::move(base);
            entry = std::move(change);
            break;
        }
        case 3: {
            CompactionEntry compaction;
            status = read_entry_fields(*object, base, {{"summary", true}, {"firstKeptEntryId", true}, {"tokensBefore", true}},
                                       [&](std::size_t index, const JsonNode& value) -> Status {
                                           if (index == 0) return read_text_value(value, compaction.summary);
                                           if (index == 1) return read_text_value(value, compaction.first_kept_entry_id);
                                           return read_u64_value(value, compaction.tokens_before);
                                       });
            compaction.base = std::move(base);
            entry = std::move(compaction);
            break;
        }
        case 4: {
            BranchSummaryEntry summary;
            status = read_entry_fields(*object, base, {{"fromId", true}, {"summary", true}},
                                       [&](std::size_t index, const JsonNode& value) {
                                           return read_text_value(value, index == 0 ? summary.from_id : summary.summary);
                                       });
            summary.base = std::move(base);
            entry = std::move(summary);
            break;
        }
        case 5: {
            SessionInfoEntry info;
            status = read_entry_fields(*object, base, {{"name", false}}, [&](std::size_t, const JsonNode& value) {
                return read_optional_text_value(value, info.name);
            });
            info.base = std::move(base);
            entry = std::move(info);
            break;
        }
        case 6: {
            LabelEntry label;
            status = read_entry_fields(*object, base, {{"targetId", true}, {"label", false}},
                                       [&](std::size_t index, const JsonNode& value) {
                                           if (index == 0) return read_text_value(value, label.target_id);
                                           return read_optional_text_value(value, label.label);
                                       });
            label.base = std::move(base);
            entry = std::move(label);
            break;
        }
        default: {
            LeafEntry leaf;
            status = read_entry_fields(*object, base, {{"targetId", false}}, [&](std::size_t, const JsonNode& value) {
                return read_optional_text_value(value, leaf.target_id);
            });
            leaf.base = std::move(base);
            entry = std::move(leaf);
            break;
        }
    }
    if (!status) return fail(status.error());
    return entry;
}

}  // namespace moxel
