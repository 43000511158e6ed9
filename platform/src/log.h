#pragma once
// The process-wide logger. Library code logs through these functions with a target naming its
// place ("moxel::tool_sources::mcp"); the executable installs the filter and the writer once at
// start-up, before any other thread runs. Until then nothing is logged.
//
//   log_event(LogLevel::warn, "moxel::tool_sources::mcp",
//             "MCP server failed to start; skipping", {{"server", name}});
#include <fmt/format.h>

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/src/log_filter.h"

namespace moxel {

struct LogField {
    std::string_view name;
    std::string_view value;
};

struct LogRecord {
    LogLevel level;
    std::string_view target;
    std::string_view message;
    std::span<const LogField> fields;
};

using LogWriter = std::function<void(const LogRecord&)>;

// Replaces the filter and the writer. Not synchronised with logging threads: call it first.
void install_logger(LogFilter filter, LogWriter writer);

// Checked before any formatting, so a disabled event costs one comparison.
bool log_enabled(LogLevel level, std::string_view target);

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// Formats the message only when the event passes the filter.
template <class... Args>
void log_format(LogLevel level, std::string_view target, fmt::format_string<Args...> format,
                Args&&... args) {
    if (!log_enabled(level, target)) return;
    const std::string message = fmt::format(format, std::forward<Args>(args)...);
    log_event(level, target, message);
}

}  // namespace moxel
