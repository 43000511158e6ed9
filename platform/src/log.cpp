/*
 * Holds the one filter and writer in a function-local static; an event reaches the writer only if
 * one is installed and the filter passes it.
 */
#include "platform/src/log.h"

namespace moxel {
namespace {

struct Logger {
    LogFilter filter;
    LogWriter writer;
};

Logger& logger() {
    static Logger instance;
    return instance;
}

}  // namespace

void install_logger(LogFilter filter, LogWriter writer) {
    logger() = Logger{std::move(filter), std::move(writer)};
}

bool log_enabled(LogLevel level, std::string_view target) {
    const Logger& current = logger();
    return current.writer && current.filter.enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
    if (!log_enabled(level, target)) return;
    // The record borrows its texts and fields, so a writer must copy whatever it keeps after
    // returning.
    logger().writer(LogRecord{level, target, message, {fields.begin(), fields.size()}});
}

}  // namespace moxel
