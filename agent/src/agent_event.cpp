/*
 * Builds the events an agent reports and turns them into JSON objects. Each factory fills the
 * fields its kind needs, and serialize_agent_event later reads the same fields back by kind, so
 * the two have to change together. For streaming updates the partial message is stored once in the
 * event but written twice in the JSON. AgentEventJsonWriter uses the same field-writing helper for
 * those updates, but keeps the partial message's JSON between calls; other kinds pass through
 * serialize_agent_event.
 */
#include "agent/src/agent_event.h"

#include "ai/src/message_json.h"

namespace moxel {

// These names become the "type" field of the JSON, so changing one changes the output that
// consumers read. They are string literals, so the returned view stays valid.
std::string_view agent_event_kind_name(AgentEventKind kind) {
    switch (kind) {
        case AgentEventKind::AgentStart:
            return "agent_start";
        case AgentEventKind::AgentEnd:
            return "agent_end";
        case AgentEventKind::TurnStart:
            return "turn_start";
        case AgentEventKind::TurnEnd:
            return "turn_end";
        case AgentEventKind::MessageStart:
            return "message_start";
        case AgentEventKind::MessageUpdate:
            return "message_update";
        case AgentEventKind::MessageEnd:
            return "message_end";
        case AgentEventKind::ToolExecutionStart:
            return "tool_execution_start";
        case AgentEventKind::ToolExecutionUpdate:
            return "tool_execution_update";
        case AgentEventKind::ToolExecutionEnd:
            return "tool_execution_end";
        case AgentEventKind::CompactionStart:
            return "compaction_start";
        case AgentEventKind::CompactionEnd:
            return "compaction_end";
    }
    // Every enumerator returns above; this only serves a value outside the enumeration.
    return "agent_start";
}

// AgentStart is the default kind, so a default-constructed event is already complete.
AgentEvent AgentEvent::agent_start() { return AgentEvent{}; }

AgentEvent AgentEvent::agent_end(std::vector<Message> new_messages) {
    AgentEvent e;
    e.kind = AgentEventKind::AgentEnd;
    e.messages = std::move(new_messages);
    return e;
}

AgentEvent AgentEvent::turn_start() {
    AgentEvent e;
    e.kind = AgentEventKind::TurnStart;
    return e;
}

AgentEvent AgentEvent::turn_end(AssistantMessage message,
                                std::vector<ToolResultMessage> tool_results) {
    AgentEvent e;
    e.kind = AgentEventKind::TurnEnd;
    // Wrapped in a Message so that turn_end shares the field used by the message events;
    // assistant_of unwraps it for the JSON.
    e.message = Message(std::move(message));
    e.tool_results = std::move(tool_results);
    return e;
}

AgentEvent AgentEvent::message_start(Message message) {
    AgentEvent e;
    e.kind = AgentEventKind::MessageStart;
    e.message = std::move(message);
    return e;
}

AgentEvent AgentEvent::message_update(AssistantMessageEvent&& event) {
    AgentEvent e;
    e.kind = AgentEventKind::MessageUpdate;
    // A terminal event needs its message in both places: the Done and Error cases of the
    // serializer read it from the stream event, while the outer "message" field is read from
    // e.message. For other kinds the partial is taken from e.message alone, so it can be moved
    // instead of copied on every delta.
    if (event.is_terminal()) {
        e.message.emplace(event.message);
    } else {
        e.message.emplace(std::move(event.message));
        // A moved-from message has unspecified contents; the reset leaves a defined, empty one in
        // the stream event.
        event.message = AssistantMessage();
    }
    e.assistant_event.emplace(std::move(event));
    return e;
}

AgentEvent AgentEvent::message_end(Message message) {
    AgentEvent e;
    e.kind = AgentEventKind::MessageEnd;
    e.message = std::move(message);
    return e;
}

AgentEvent AgentEvent::tool_execution_start(std::string id, std::string name, Json args) {
    AgentEvent e;
    e.kind = AgentEventKind::ToolExecutionStart;
    e.tool_call_id = std::move(id);
    e.tool_name = std::move(name);
    e.args = std::move(args);
    return e;
}

AgentEvent AgentEvent::tool_execution_update(std::string id, std::string name, Json args,
                                             Json partial_result) {
    // An update carries the same id, name and arguments as a start, so it is built from one; the
    // kind must then be overwritten, or the event would be reported as another start.
    AgentEvent e = tool_execution_start(std::move(id), std::move(name), std::move(args));
    e.kind = AgentEventKind::ToolExecutionUpdate;
    e.partial_result = std::move(partial_result);
    return e;
}

AgentEvent AgentEvent::tool_execution_end(std::string id, std::string name, Json result,
                                          std::string text, bool is_error,
                                          std::vector<ToolResultImage> images) {
    // The arguments are not repeated here: args keeps its default and the JSON of this kind leaves
    // it out. A listener that needs them has to keep them from the start event.
    AgentEvent e;
    e.kind = AgentEventKind::ToolExecutionEnd;
    e.tool_call_id = std::move(id);
    e.tool_name = std::move(name);
    e.result = std::move(result);
    e.text = std::move(text);
    e.is_error = is_error;
    e.images = std::move(images);
    return e;
}

AgentEvent AgentEvent::compaction_start(std::string reason) {
    AgentEvent e;
    e.kind = AgentEventKind::CompactionStart;
    e.reason = std::move(reason);
    return e;
}

// The reason is not carried here; it is only in the matching compaction_start.
AgentEvent AgentEvent::compaction_end(std::string summary, std::uint64_t tokens_before) {
    AgentEvent e;
    e.kind = AgentEventKind::CompactionEnd;
    e.summary = std::move(summary);
    e.tokens_before = tokens_before;
    return e;
}

// The fields come out as the type, then the content index and payload where the kind has them,
// then "partial". A TextDelta "Hi" for block 0 thus gives its type, index 0, delta "Hi" and the
// partial message. partial_json is inserted as it stands, without escaping, so it must already be
// one complete JSON value.
void serialize_assistant_message_event(const AssistantMessageEvent& event,
                                       std::string_view partial_json, std::string& out) {
    JsonObjectWriter w(out);
    json_write_str_field(w, "type", assistant_event_kind_name(event.kind));
    switch (event.kind) {
        case AssistantEventKind::Start:
            // Start has no block yet, so it carries only its type and the partial message.
            break;
        case AssistantEventKind::TextStart:
        case AssistantEventKind::ThinkingStart:
        case AssistantEventKind::ToolCallStart:
            json_write_content_index(w, event.content_index);
            break;
        case AssistantEventKind::TextDelta:
        case AssistantEventKind::ThinkingDelta:
        case AssistantEventKind::ToolCallDelta:
            json_write_content_index(w, event.content_index);
            json_write_str_field(w, "delta", event.delta);
            break;
        case AssistantEventKind::TextEnd:
        case AssistantEventKind::ThinkingEnd:
            json_write_content_index(w, event.content_index);
            // An end event repeats the whole text of the block, so a reader need not have
            // collected the deltas.
            json_write_str_field(w, "content", event.content);
            break;
        case AssistantEventKind::ToolCallEnd:
            json_write_content_index(w, event.content_index);
            // A call whose block was missing is reported as an empty text block.
            serialize_json(
                event.tool_call ? ContentBlock(*event.tool_call) : ContentBlock::text(""),
                w.field("toolCall"));
            break;
        case AssistantEventKind::Done:
            json_write_str_field(w, "reason", event.reason);
            json_write_assistant_message_field(w, "message", event.message);
            // Done and Error carry the finished message in place of a partial one, so they close
            // the object here and return before "partial" is appended.
            w.close();
            return;
        case AssistantEventKind::Error:
            json_write_str_field(w, "reason", event.reason);
            json_write_assistant_message_field(w, "error", event.message);
            w.close();
            return;
    }
    w.field("partial").append(partial_json);
    w.close();
}

namespace {

const AssistantMessage& assistant_of(const AgentEvent& event) {
    // Static because a reference to it is returned; a local object would be gone by the time the
    // caller reads it.
    static const AssistantMessage empty;
    if (event.message && event.message->as_assistant()) return *event.message->as_assistant();
    return empty;
}

// The fields of a message_update after its "type": the partial message, whose bare JSON is
// `partial_json`, and the stream event that carries it again.
void write_message_update_fields(JsonObjectWriter& w, const AssistantMessageEvent& event,
                                 std::string_view partial_json) {
    w.field("message").append(partial_json);
    serialize_assistant_message_event(event, partial_json, w.field("assistantMessageEvent"));
}

}  // namespace

// Fails only when a message event lacks its message or a message_update lacks its stream event.
// The partly written text is then dropped, so callers never see an unfinished object.
Result<std::string> serialize_agent_event(const AgentEvent& event) {
    std::string out;
    JsonObjectWriter w(out);
    json_write_str_field(w, "type", agent_event_kind_name(event.kind));
    switch (event.kind) {
        case AgentEventKind::AgentStart:
        case AgentEventKind::TurnStart:
            break;
        case AgentEventKind::AgentEnd: {
            std::string& list = w.field("messages");
            list.push_back('[');
            for (std::size_t i = 0; i < event.messages.size(); ++i) {
                // The comma goes before each element except the first: two messages give [a,b] and
                // an empty list gives []. The other lists below work the same way.
                if (i) list.push_back(',');
                serialize_json(event.messages[i], list);
            }
            list.push_back(']');
            break;
        }
        case AgentEventKind::TurnEnd: {
            // If the event holds no assistant message, an empty one is written and the call does
            // not fail, unlike the message events below.
            json_write_assistant_message_field(w, "message", assistant_of(event));
            std::string& list = w.field("toolResults");
            list.push_back('[');
            for (std::size_t i = 0; i < event.tool_results.size(); ++i) {
                if (i) list.push_back(',');
                serialize_tool_result_bare(event.tool_results[i], list);
            }
            list.push_back(']');
            break;
        }
        case AgentEventKind::MessageStart:
        case AgentEventKind::MessageEnd:
            if (!event.message) return fail("event without a message");
            json_write_message_field(w, *event.message);
            break;
        case AgentEventKind::MessageUpdate: {
            if (!event.assistant_event) return fail("message_update without a stream event");
            std::string partial_json;
            // Serialized once here and inserted in both places, since escaping a long answer is
            // the costly part.
            serialize_assistant_bare(assistant_of(event), partial_json);
            write_message_update_fields(w, *event.assistant_event, partial_json);
            break;
        }
        case AgentEventKind::ToolExecutionStart:
        case AgentEventKind::ToolExecutionUpdate:
            json_write_str_field(w, "toolCallId", event.tool_call_id);
            json_write_str_field(w, "toolName", event.tool_name);
            json_write_value_field(w, "args", event.args);
            // The two kinds differ only in this field; a start has no partial result to report.
            if (event.kind == AgentEventKind::ToolExecutionUpdate)
                json_write_value_field(w, "partialResult", event.partial_result);
            break;
        case AgentEventKind::ToolExecutionEnd: {
            json_write_str_field(w, "toolCallId", event.tool_call_id);
            json_write_str_field(w, "toolName", event.tool_name);
            json_write_value_field(w, "result", event.result);
            json_write_str_field(w, "text", event.text);
            json_write_bool_field(w, event.is_error);
            std::string& list = w.field("images");
            list.push_back('[');
            for (std::size_t i = 0; i < event.images.size(); ++i) {
                if (i) list.push_back(',');
                // The nested writer appends to the same string as w, so it must be closed before
                // the next comma or the closing bracket is added.
                JsonObjectWriter image(list);
                json_write_str_field(image, "data", event.images[i].data);
                json_write_str_field(image, "mimeType", event.images[i].mime_type);
                image.close();
            }
            list.push_back(']');
            break;
        }
        case AgentEventKind::CompactionStart:
            json_write_str_field(w, "reason", event.reason);
            break;
        case AgentEventKind::CompactionEnd:
            json_write_str_field(w, "summary", event.summary);
            json_write_u64_field(w, "tokensBefore", event.tokens_before);
            break;
    }
    w.close();
    return out;
}

// Takes the cached path only for a message_update that has its stream event. A message_update
// without one goes to serialize_agent_event, which returns the error, and leaves partial_ as it
// was.
Result<std::string_view> AgentEventJsonWriter::write(const AgentEvent& event) {
    if (event.kind != AgentEventKind::MessageUpdate || !event.assistant_event) {
        // The message has ended (or another one starts): its JSON is not needed any more.
        if (event.kind != AgentEventKind::MessageUpdate) partial_.clear();
        auto text = serialize_agent_event(event);
        // On failure line_ is left untouched, because the new text is moved in only after success.
        if (!text) return fail(text.error());
        line_ = std::move(*text);
        return std::string_view(line_);
    }
    // The line is built in the member because the returned view points into it.
    line_.clear();
    JsonObjectWriter w(line_);
    json_write_str_field(w, "type", agent_event_kind_name(event.kind));
    // The cached JSON must belong to the message being streamed. That holds because any other kind
    // of event, such as the message_start before a new answer, clears it first; events of two
    // agents must therefore not be mixed in one writer.
    write_message_update_fields(w, *event.assistant_event, partial_.update(assistant_of(event)));
    w.close();
    return std::string_view(line_);
}

}  // namespace moxel
