#pragma once
// Log lines on stderr: time stamp, level, target, message and fields, filtered by MOXEL_LOG and
// coloured when stderr is a terminal, unless NO_COLOR is set to a non-empty value.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/log.h"

namespace moxel {

struct LoggingConfig {
    LogFilter filter;
    bool colour = true;
};

// From the values of MOXEL_LOG and NO_COLOR (absent when unset) and whether stderr is a terminal
// (colour codes in a file or a pipe are noise to whoever reads it).
LoggingConfig logging_config_from_env(std::optional<std::string_view> moxel_log,
                                      std::optional<std::string_view> no_color,
                                      bool stderr_is_terminal);

// One log line after its time stamp, without the line feed.
std::string format_log_record(const LogRecord& record, bool colour);

// Installs the process-wide logger from the environment; aborts when it cannot.
void install_logging();

// While the interactive mode draws, a line on stderr would land inside its frame and stair-step
// it: as long as a value lives, log lines are appended to `file` instead (created with mode
// 0600, without colour), or dropped when it cannot be opened. The filter stays as it was.
class LogFileRedirect {
  public:
    explicit LogFileRedirect(const std::filesystem::path& file);
    LogFileRedirect(const LogFileRedirect&) = delete;
    LogFileRedirect& operator=(const LogFileRedirect&) = delete;
    ~LogFileRedirect();  // back to stderr
};

}  // namespace moxel
