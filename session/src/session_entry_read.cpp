/*
 * Turns one line of text into a header or an entry. Both entry points first parse the line into a
 * JSON object and reject repeated keys, then look at "type", and only then read the fields. For an
 * entry, "type" picks a row of a table whose function builds that kind, reading the shared base
 * fields and its own in one pass. The first failure ends the work and comes back as the error, so
 * a caller gets a whole record or none.
 */
#include "session/src/session_entry_read.h"

#include "ai/src/message_read.h"
#include "platform/src/json_fields.h"

namespace moxel {

namespace {

// The object's first key that was given before, if any.
const std::string* repeated_key(const JsonNode& object) {
    // Compares each key with the ones before it and returns the later occurrence: for keys a, b, a
    // it stops at i = 2, j = 0. The pointer leads into `object`, so it is good only while that
    // node stays alive and unchanged.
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
    // Only the keys of the line's own object are compared here, not those of objects nested in it.
    if (const auto* key = repeated_key(*node)) return fail(duplicate_field_error(*key));
    return node;
}

// Reads the three fields of the base and then the variant's own.
Status read_entry_fields(const JsonNode& object, EntryBase& base,
                         std::initializer_list<FieldReader> variant_fields) {
    // Without "parentId" the base keeps no parent, which makes the entry a root.
    std::vector<FieldReader> fields = {required_field("id", base.id),
                                       optional_field("parentId", base.parent_id),
                                       required_field("timestamp", base.timestamp)};
    fields.insert(fields.end(), variant_fields.begin(), variant_fields.end());
    return read_fields(object.members, fields, "type");
}

template <class Entry>
Result<SessionEntry> entry_or_error(Entry entry, Status status) {
    // The fields were filled in before the entry was moved here, so on failure a half-read entry
    // is simply dropped with this parameter.
    if (!status) return fail(std::move(status.error()));
    return SessionEntry{std::move(entry)};
}

Result<SessionEntry> read_message_entry(const JsonNode& object) {
    EntryBase base;
    // Empty until read_message fills it. The key is marked required, so a successful status means
    // it was filled, which the dereference at the end relies on.
    std::optional<Message> message;
    const auto read_message = [&](const JsonNode& value) -> Status {
        auto read = deserialize_tagged(value);
        if (!read) return fail(std::move(read.error()));
        message = std::move(*read);
        return {};
    };
    auto status = read_entry_fields(object, base, {{"message", true, read_message}});
    if (!status) return fail(std::move(status.error()));
    return SessionEntry{MessageEntry{std::move(base), std::move(*message)}};
}

Result<SessionEntry> read_model_change_entry(const JsonNode& object) {
    ModelChangeEntry entry;
    auto status = read_entry_fields(
        object, entry.base,
        {required_field("provider", entry.provider), required_field("modelId", entry.model_id)});
    return entry_or_error(std::move(entry), std::move(status));
}

Result<SessionEntry> read_thinking_level_change_entry(const JsonNode& object) {
    ThinkingLevelChangeEntry entry;
    auto status = read_entry_fields(object, entry.base,
                                    {required_field("thinkingLevel", entry.thinking_level)});
    return entry_or_error(std::move(entry), std::move(status));
}

Result<SessionEntry> read_compaction_entry(const JsonNode& object) {
    CompactionEntry entry;
    auto status = read_entry_fields(object, entry.base,
                                    {required_field("summary", entry.summary),
                                     required_field("firstKeptEntryId", entry.first_kept_entry_id),
                                     required_field("tokensBefore", entry.tokens_before)});
    return entry_or_error(std::move(entry), std::move(status));
}

Result<SessionEntry> read_branch_summary_entry(const JsonNode& object) {
    BranchSummaryEntry entry;
    auto status = read_entry_fields(
        object, entry.base,
        {required_field("fromId", entry.from_id), required_field("summary", entry.summary)});
    return entry_or_error(std::move(entry), std::move(status));
}

Result<SessionEntry> read_session_info_entry(const JsonNode& object) {
    SessionInfoEntry entry;
    auto status = read_entry_fields(object, entry.base, {optional_field("name", entry.name)});
    return entry_or_error(std::move(entry), std::move(status));
}

Result<SessionEntry> read_label_entry(const JsonNode& object) {
    LabelEntry entry;
    auto status = read_entry_fields(
        object, entry.base,
        {required_field("targetId", entry.target_id), optional_field("label", entry.label)});
    return entry_or_error(std::move(entry), std::move(status));
}

Result<SessionEntry> read_leaf_entry(const JsonNode& object) {
    LeafEntry entry;
    // Without a target the entry still reads successfully and, through leaf_after, leaves the
    // session with no leaf.
    auto status =
        read_entry_fields(object, entry.base, {optional_field("targetId", entry.target_id)});
    return entry_or_error(std::move(entry), std::move(status));
}

// Each entry kind by its "type" text; the order gives the order of the "expected one of" list.
struct EntryKind {
    std::string_view name;
    Result<SessionEntry> (*read)(const JsonNode& object);
};
// The names must equal what SessionEntry::type_name returns, since that text is what the writer
// puts under "type"; a new kind needs a row here as well as a case there.
constexpr std::array<EntryKind, 8> kEntryKinds = {{
    {"message", read_message_entry},
    {"model_change", read_model_change_entry},
    {"thinking_level_change", read_thinking_level_change_entry},
    {"compaction", read_compaction_entry},
    {"branch_summary", read_branch_summary_entry},
    {"session_info", read_session_info_entry},
    {"label", read_label_entry},
    {"leaf", read_leaf_entry},
}};

}  // namespace

Result<SessionHeader> parse_session_header(std::string_view line) {
    auto object = parse_object_line(line, "struct SessionHeader");
    if (!object) return fail(object.error());
    // Only "session" is accepted, so an entry line standing where the header belongs fails at its
    // tag rather than at a missing field.
    auto tag = read_variant_tag(*object, "type", {"session"});
    if (!tag) return fail(tag.error());
    SessionHeader header;
    auto status = read_fields(
        object->members,
        {required_field("version", header.version), required_field("id", header.id),
         required_field("timestamp", header.timestamp), required_field("cwd", header.cwd),
         optional_field("parentSession", header.parent_session)},
        "type");
    if (!status) return fail(status.error());
    return header;
}

// SessionFile::open runs this on several threads at once, so it must keep no shared changing
// state; the table it reads is constant.
Result<SessionEntry> parse_session_entry(std::string_view line) {
    auto object = parse_object_line(line, "internally tagged enum SessionEntry");
    if (!object) return fail(object.error());
    auto kind = read_variant(*object, "type", kEntryKinds);
    if (!kind) return fail(kind.error());
    return (*kind)->read(*object);
}

}  // namespace moxel
