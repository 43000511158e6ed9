/*
 * Implements a tool that stores a given text as the whole content of one file. execute checks the
 * arguments, resolves the path against cwd_, then creates the folder and replaces the file as one
 * step under that file's lock. Argument and file errors come back as a failed Result, and a
 * success becomes one text block.
 */
#include "tools/src/write.h"

#include <fmt/format.h>

#include "config/src/file_ops.h"
#include "config/src/user_path.h"
#include "platform/src/file_replace.h"
#include "tools/src/mutation_queue.h"

namespace moxel {

std::string_view WriteTool::description() const {
    return "Write content to a file. Creates the file if it doesn't exist, overwrites if it does. "
           "Automatically "
           "creates parent directories.";
}

Json WriteTool::parameters() const {
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = Json::object();
    schema["properties"]["path"] = {
        {"type", "string"}, {"description", "Path to the file to write (relative or absolute)"}};
    schema["properties"]["content"] = {{"type", "string"},
                                       {"description", "Content to write to the file"}};
    schema["required"] = Json::array({"path", "content"});
    schema["additionalProperties"] = false;
    return schema;
}

std::vector<std::string> WriteTool::prompt_guidelines() const {
    return {"Use write only for new files or complete rewrites."};
}

// Works from the same cwd_ that execute resolves paths against; the two must keep the same base
// folder to mean the same file.
std::optional<std::string> WriteTool::file_key(const Json& arguments) const {
    return path_argument_key(cwd_, arguments);
}

Result<ToolResult> WriteTool::execute(const std::string&, const Json& arguments, CancelToken,
                                      const ToolUpdateSink&) const {
    const Json* path = arguments.is_object() ? json_member(arguments, "path") : nullptr;
    if (!path || !path->is_string()) return fail("missing path");
    // Needs no object check of its own: a `path` was found, so `arguments` is an object.
    const Json* content = json_member(arguments, "content");
    if (!content || !content->is_string()) return fail("missing content");
    const std::string& path_text = path->get_ref<const std::string&>();
    const std::string& text = content->get_ref<const std::string&>();

    const std::filesystem::path resolved = resolve_user_path(cwd_, path_text);
    // Creating the folder belongs inside the lock with the write. If it fails, its error is
    // returned and the file is left alone.
    auto written = with_file_lock(resolved, [&]() -> Status {
        if (resolved.has_parent_path()) {
            if (auto created = ensure_dir(resolved.parent_path()); !created) return created;
        }
        // Never a FIFO or a device: opening one for writing can wait forever.
        return replace_file_contents(resolved, text, {.regular_files_only = true});
    });
    if (!written) return fail(std::move(written.error()));
    ToolResult result;
    // The count is in bytes, so "é" in UTF-8 counts as 2, and the path is shown as the caller gave
    // it.
    result.content.push_back(ContentBlock::text(
        fmt::format("Successfully wrote {} bytes to {}", text.size(), path_text)));
    return result;
}

}  // namespace moxel
