/*
 * Turns a header or an entry into its line of JSON. An entry's shared keys come first, then a
 * visitor adds the keys of the kind it holds; the object is closed before the line feed is added.
 * An entry line can be had as a string of its own, for adding to an existing file, or appended to
 * a growing text, as when a whole session is written at once.
 */
#include "session/src/session_entry_write.h"

#include "ai/src/message_json.h"

namespace moxel {

namespace {

void write_optional_str(JsonObjectWriter& w, std::string_view key,
                        const std::optional<std::string>& value) {
    if (value) json_write_str_field(w, key, *value);
}

// Unlike write_optional_str, this keeps the key when there is no value: a root entry gets
// `"parentId":null`.
void write_nullable_str(JsonObjectWriter& w, std::string_view key,
                        const std::optional<std::string>& value) {
    if (value) {
        json_write_str_field(w, key, *value);
    } else {
        w.field(key).append("null");
    }
}

// std::visit needs an overload for every alternative, so a new kind without one here does not
// compile. The writer is held by reference, so the keys land in the object already begun.
struct VariantFields {
    JsonObjectWriter& w;
    void operator()(const MessageEntry& e) const { json_write_message_field(w, e.message); }
    void operator()(const ModelChangeEntry& e) const {
        json_write_str_field(w, "provider", e.provider);
        json_write_str_field(w, "modelId", e.model_id);
    }
    void operator()(const ThinkingLevelChangeEntry& e) const {
        json_write_str_field(w, "thinkingLevel", e.thinking_level);
    }
    void operator()(const CompactionEntry& e) const {
        json_write_str_field(w, "summary", e.summary);
        json_write_str_field(w, "firstKeptEntryId", e.first_kept_entry_id);
        json_write_u64_field(w, "tokensBefore", e.tokens_before);
    }
    void operator()(const BranchSummaryEntry& e) const {
        json_write_str_field(w, "fromId", e.from_id);
        json_write_str_field(w, "summary", e.summary);
    }
    void operator()(const SessionInfoEntry& e) const { write_optional_str(w, "name", e.name); }
    void operator()(const LabelEntry& e) const {
        json_write_str_field(w, "targetId", e.target_id);
        write_optional_str(w, "label", e.label);
    }
    void operator()(const LeafEntry& e) const { write_nullable_str(w, "targetId", e.target_id); }
};

}  // namespace

std::string serialize_header_line(const SessionHeader& header) {
    std::string out;
    JsonObjectWriter w(out);
    json_write_str_field(w, "type", "session");
    json_write_u64_field(w, "version", header.version);
    json_write_str_field(w, "id", header.id);
    json_write_str_field(w, "timestamp", header.timestamp);
    json_write_str_field(w, "cwd", header.cwd);
    write_optional_str(w, "parentSession", header.parent_session);
    w.close();
    out.push_back('\n');
    return out;
}

void append_entry_line(const SessionEntry& entry, std::string& out) {
    JsonObjectWriter w(out);
    const EntryBase& base = entry.base();
    json_write_str_field(w, "type", entry.type_name());
    json_write_str_field(w, "id", base.id);
    write_nullable_str(w, "parentId", base.parent_id);
    json_write_str_field(w, "timestamp", base.timestamp);
    std::visit(VariantFields{w}, static_cast<const SessionEntry::variant&>(entry));
    w.close();
    // The line feed marks the line as complete: SessionFile::open forgives a last line that does
    // not parse only when it lacks one.
    out.push_back('\n');
}

std::string serialize_entry_line(const SessionEntry& entry) {
    std::string out;
    append_entry_line(entry, out);
    return out;
}

}  // namespace moxel
