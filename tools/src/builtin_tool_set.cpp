/*
 * Builds the built-in tools for one working folder and filters them by name. The full list is
 * constructed first, with the read tool alone also taking the model handle; one pass then moves
 * the surviving entries out, so the result keeps construction order.
 */
#include "tools/src/builtin_tool_set.h"

#include "tools/src/bash.h"
#include "tools/src/edit.h"
#include "tools/src/find.h"
#include "tools/src/grep.h"
#include "tools/src/ls.h"
#include "tools/src/read.h"
#include "tools/src/write.h"

namespace moxel {

std::vector<BuiltinToolEntry> builtin_tool_set(const std::filesystem::path& cwd,
                                               const std::optional<std::set<std::string>>& allow,
                                               const std::optional<std::set<std::string>>& deny,
                                               bool disabled, ModelHandle current_model) {
    if (disabled) return {};
    std::vector<BuiltinToolEntry> all{
        {std::make_shared<ReadTool>(cwd, std::move(current_model)), "Read file contents", true},
        {std::make_shared<BashTool>(cwd), "Execute bash commands (ls, grep, find, etc.)", true},
        {std::make_shared<EditTool>(cwd),
         "Make precise file edits with exact text replacement, including multiple disjoint edits "
         "in one call",
         true},
        {std::make_shared<WriteTool>(cwd), "Create or overwrite files", true},
        {std::make_shared<GrepTool>(cwd), "Search file contents for patterns (respects .gitignore)",
         false},
        {std::make_shared<FindTool>(cwd), "Find files by glob pattern (respects .gitignore)",
         false},
        {std::make_shared<LsTool>(cwd), "List directory contents", false},
    };
    std::vector<BuiltinToolEntry> kept;
    for (auto& entry : all) {
        std::string name(entry.tool->name());
        // An allow set replaces the default switches instead of adding to them: {"grep"} keeps
        // grep, which is off by default, and drops read, which is on. An allow set that is present
        // but empty keeps nothing.
        bool allowed = allow ? allow->contains(name) : entry.enabled_by_default;
        bool denied = deny && deny->contains(name);
        // A name in both sets is dropped.
        if (allowed && !denied) kept.push_back(std::move(entry));
    }
    return kept;
}

}  // namespace moxel
