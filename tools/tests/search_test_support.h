/*
 * Runs a search tool with a fixed call id and hands back its text and details, or its error, so
 * that a test can compare plain values. The other helpers run a shell command and return its
 * output lines sorted, check beforehand that a program is installed, and split a text into lines
 * for the comparison.
 */
#pragma once
// Running the search tools in tests, and the reference programs their walks are compared with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/tool.h"
#include "platform/src/json.h"

namespace moxel::testing {

struct ToolOutcome {
    std::string text;
    std::optional<Json> details;
};

inline ToolOutcome run_tool(const Tool& tool, const Json& arguments) {
    auto result = tool.execute("call-1", arguments, CancelToken(), ToolUpdateSink{});
    EXPECT_TRUE(result) << (result ? "" : result.error());
    // EXPECT_TRUE records a failure but does not end the function, so this return keeps a failed
    // result from being dereferenced below.
    if (!result) return {"error: " + result.error(), std::nullopt};
    EXPECT_EQ(result->content.size(), 1u);
    EXPECT_FALSE(result->terminate);
    return {result->content.at(0).as_text()->text.str(), result->details};
}

inline std::string run_tool_error(const Tool& tool, const Json& arguments) {
    auto result = tool.execute("call-1", arguments, CancelToken(), ToolUpdateSink{});
    EXPECT_FALSE(result);
    return result ? std::string("no error") : result.error();
}

inline bool has_program(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The output lines of a command run in `dir`, sorted.
inline std::vector<std::string> sorted_output_lines(const std::filesystem::path& dir,
                                                    const std::string& command) {
    // The && keeps the command from running in some other directory when cd fails.
    std::string full = "cd '" + dir.string() + "' && " + command;
    std::vector<std::string> lines;
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) return lines;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    ::pclose(pipe);
    // Two walks may list the same files in different orders; sorting makes their listings
    // comparable.
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    // A final newline adds no empty line, but an empty line in the middle is kept: "a\n\nb\n"
    // gives "a", "" and "b".
    while (!text.empty()) {
        auto newline = text.find('\n');
        lines.emplace_back(text.substr(0, newline));
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

}  // namespace moxel::testing
