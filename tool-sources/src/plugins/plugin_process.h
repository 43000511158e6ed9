#pragma once
// One run of a plugin executable: its single argument, its input written while its output and
// error streams are drained (so no pipe stalls either side), raced against an abort token, an
// optional time limit and a cap on what it may print. The plugin runs in a process group of its
// own, and the whole group is killed when the run is given up, so nothing it started is left.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/cancel.h"
#include "platform/src/process.h"

namespace moxel {

struct PluginRunOptions {
    // Bytes each of stdout and stderr may hold; a run that prints more is given up.
    std::size_t output_cap = 0;
    std::optional<std::chrono::milliseconds> time_limit;
    // False sends stderr to the null device.
    bool capture_stderr = true;
};

struct PluginRunOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

struct PluginRunError {
    enum class Kind { spawn, wait, aborted, timed_out, output_too_large };
    Kind kind;
    std::string text;  // the system's error text for spawn and wait
};

// Runs `program argument`. Without input the child's stdin is the null device; otherwise the
// input is written to a pipe that is closed afterwards (a child that exits without reading it is
// no error).
std::expected<PluginRunOutput, PluginRunError> run_plugin_process(
    const std::filesystem::path& program, std::string_view argument,
    std::optional<std::string_view> input, const PluginRunOptions& options,
    const CancelToken* cancel);

}  // namespace moxel
