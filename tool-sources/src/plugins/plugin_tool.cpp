/*
 * Carries out a tool call as one blocking run of the plugin's executable. The arguments go out as
 * JSON text on its stdin, and the exit status and captured streams come back as either a failure
 * text or one text block. Output passes through fixed steps in order: repair of invalid UTF-8,
 * trimming, then the search for an answer inside a JSON object. PluginTool holds only what
 * describes the plugin, so nothing is carried over from one call to the next.
 */
#include "tool-sources/src/plugins/plugin_tool.h"

#include <fmt/format.h>

#include "platform/src/unicode_space.h"
#include "platform/src/utf8.h"
#include "tool-sources/src/plugins/plugin_process.h"

namespace moxel {
namespace {

// One stray byte must not cost the model the whole answer: each invalid sequence becomes U+FFFD,
// as in the bash tool's output.
std::string as_text(const std::string& bytes) {
    return is_valid_utf8(bytes) ? bytes : decode_utf8_lossy(bytes);
}

// The string under `key`; the whole output when the value there is no string.
std::string string_or_output(const Json& value, std::string_view output) {
    return value.is_string() ? value.get<std::string>() : std::string(output);
}

// The first member found decides, even when its value is no string: {"content": [1], "text": "x"}
// gives the whole output, not "x".
std::string call_result_text(std::string_view output) {
    auto document = parse_json_lenient(output);
    // Plain text, a JSON array or a bare JSON string is an answer in itself and goes back as
    // printed.
    if (!document || !document->is_object()) return std::string(output);
    if (const Json* content = json_member(*document, "content"))
        return string_or_output(*content, output);
    if (const Json* text = json_member(*document, "text")) return string_or_output(*text, output);
    return std::string(output);
}

}  // namespace

PluginTool::PluginTool(std::string name, std::string description, std::filesystem::path path,
                       Json parameters)
    : name_(std::move(name)),
      description_(std::move(description)),
      path_(std::move(path)),
      parameters_(std::move(parameters)) {}

Json PluginTool::default_parameters() {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = Json::object();
    return schema;
}

Result<ToolResult> PluginTool::execute(const std::string& /*tool_call_id*/, const Json& arguments,
                                       CancelToken cancel, const ToolUpdateSink& /*sink*/) const {
    return run_plugin_call(*this, arguments, cancel);
}

Result<ToolResult> run_plugin_call(const PluginTool& tool, const Json& arguments,
                                   const CancelToken& cancel) {
    // Must stay a named local: the run reads it through a string_view until it returns.
    const std::string input = to_json_text(arguments);
    // No time limit is set, so a plugin that keeps running is ended only by the cancel token or
    // the output cap.
    auto run = run_plugin_process(
        tool.path(), "call", std::string_view(input),
        PluginRunOptions{
            .output_cap = kPluginCallOutputCap, .time_limit = std::nullopt, .capture_stderr = true},
        &cancel);
    if (!run) {
        switch (run.error().kind) {
            case PluginRunError::Kind::spawn:
                return fail(fmt::format("plugin spawn failed: {}", run.error().text));
            case PluginRunError::Kind::aborted:
                return fail("plugin call aborted");
            case PluginRunError::Kind::output_too_large:
                return fail(fmt::format("plugin '{}' printed more than 16 MiB", tool.name()));
            case PluginRunError::Kind::wait:
            case PluginRunError::Kind::timed_out:
                break;
        }
        // timed_out shares the wait text because a run without a limit has no timeout to report.
        return fail(fmt::format("plugin wait failed: {}", run.error().text));
    }
    // A failing exit discards stdout, even a complete JSON answer; only stderr reaches the caller.
    if (!run->status.success()) {
        return fail(fmt::format("plugin '{}' failed: {}", tool.name(),
                                trim_unicode_space(as_text(run->stderr_bytes))));
    }
    ToolResult result;
    result.content.push_back(
        ContentBlock::text(call_result_text(trim_unicode_space(as_text(run->stdout_bytes)))));
    return result;
}

}  // namespace moxel
