#include "cli/src/logging.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

namespace moxel {
namespace {

std::optional<std::string_view> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string_view(value);
}

std::string_view level_colour(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return "\x1b[31m";
        case LogLevel::warn:
            return "\x1b[33m";
        case LogLevel::info:
            return "\x1b[32m";
        case LogLevel::debug:
            return "\x1b[34m";
        case LogLevel::trace:
            return "\x1b[35m";
        case LogLevel::off:
            break;
    }
    return "";
}

spdlog::level::level_enum spdlog_level(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return spdlog::level::err;
        case LogLevel::warn:
            return spdlog::level::warn;
        case LogLevel::info:
            return spdlog::level::info;
        case LogLevel::debug:
            return spdlog::level::debug;
        case LogLevel::trace:
            return spdlog::level::trace;
        case LogLevel::off:
            break;
    }
    return spdlog::level::off;
}

}  // namespace

LoggingConfig logging_config_from_env(std::optional<std::string_view> moxel_log,
                                      std::optional<std::string_view> no_color,
                                      bool stderr_is_terminal) {
    return LoggingConfig{log_filter_from_env(moxel_log),
                         stderr_is_terminal && (!no_color || no_color->empty())};
}

std::string format_log_record(const LogRecord& record, bool colour) {
    std::string line;
    const auto styled = [&](std::string_view style, std::string_view text) {
        if (colour) line += style;
        line += text;
        if (colour) line += "\x1b[0m";
    };
    const std::string_view name = log_level_name(record.level);
    styled(level_colour(record.level),
           std::string(5 - std::min<std::size_t>(name.size(), 5), ' ').append(name));
    line += ' ';
    styled("\x1b[2m", std::string(record.target).append(":"));
    line += ' ';
    line += record.message;
    for (const LogField& field : record.fields) {
        line += ' ';
        styled("\x1b[3m", field.name);
        styled("\x1b[2m", "=");
        line += field.value;
    }
    return line;
}

void install_logging() {
    LoggingConfig config =
        logging_config_from_env(environment_value("MOXEL_LOG"), environment_value("NO_COLOR"),
                                ::isatty(STDERR_FILENO) == 1);
    std::shared_ptr<spdlog::logger> output;
    try {
        output = std::make_shared<spdlog::logger>(
            "moxel", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        output->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
        output->set_level(spdlog::level::trace);
    } catch (const std::exception&) {
        std::fputs("Unable to install global subscriber\n", stderr);
        std::abort();
    }
    const bool colour = config.colour;
    install_logger(std::move(config.filter), [output, colour](const LogRecord& record) {
        try {
            output->log(spdlog_level(record.level), "{}", format_log_record(record, colour));
        } catch (const std::exception&) {
            // A log line that cannot be written is dropped; logging never stops the program.
        }
    });
}

}  // namespace moxel
