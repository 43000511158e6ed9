/*
 * Formats log records and hands the lines to whichever spdlog logger is current. One mutex-guarded
 * output, shared by the whole process, holds that logger and its colour flag; the installed
 * callback copies both under the lock, then formats and writes outside it. A redirect swaps in a
 * logger that appends to a file and puts the former one back when it is destroyed. Filtering is
 * left to the filter handed to install_logger.
 */
#include "cli/src/logging.h"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/src/unique_fd.h"
#include "platform/src/write_fd_fully.h"

namespace moxel {
namespace {

// The view points into the environment itself, so it holds only until the variable is changed. A
// variable set to nothing gives an empty view, not nullopt.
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

// The Z is a plain letter: it is true only because make_logger sets the pattern to UTC. %v takes
// the text from format_log_record, which already carries level and target, so spdlog's own are
// left out.
constexpr std::string_view time_pattern = "%Y-%m-%dT%H:%M:%S.%fZ %v";
// A log file that has grown past this starts afresh when it is opened again.
constexpr std::uintmax_t log_file_limit = 4 * 1024 * 1024;

// Where the lines go now; switched while other threads log.
struct LogOutput {
    // Guards the logger and its colour together, so that no line is styled for one output and
    // written to another.
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> logger;  // none: lines are dropped
    bool colour = false;
};

LogOutput& log_output() {
    static LogOutput output;
    return output;
}

std::shared_ptr<spdlog::logger> make_logger(spdlog::sink_ptr sink) {
    auto logger = std::make_shared<spdlog::logger>("moxel", std::move(sink));
    logger->set_pattern(std::string(time_pattern), spdlog::pattern_time_type::utc);
    // A new spdlog logger starts at info and would drop the debug and trace lines that the filter
    // let through.
    logger->set_level(spdlog::level::trace);
    return logger;
}

// Appends each formatted line to a descriptor of ours.
class AppendingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit AppendingFileSink(UniqueFd fd) : fd_(std::move(fd)) {}

  protected:
    // The base class holds its mutex during this call, so lines from several threads do not mix
    // within this sink.
    void sink_it_(const spdlog::details::log_msg& message) override {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        // A log line that cannot be written is dropped: logging must not fail the program.
        (void)write_fd_fully(fd_.get(), std::string_view(line.data(), line.size()));
    }
    // Nothing is buffered here: sink_it_ writes each line straight to the descriptor.
    void flush_() override {}

  private:
    UniqueFd fd_;
};

// Opened here, private to the user and never through a planted link.
std::shared_ptr<spdlog::logger> file_logger(const std::filesystem::path& file) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // A successful file_size clears `error`, so an earlier failure to create the folder does not
    // count here. A file of exactly 4194304 bytes is kept, one of 4194305 is emptied; the size is
    // not looked at again while the file is open.
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    const int start_afresh = !error && size > log_file_limit ? O_TRUNC : 0;
    // O_APPEND puts each write at the current end of the file, even when another process appends
    // to it too. O_NOFOLLOW makes the call fail when the last part of the path is a symbolic link.
    UniqueFd fd(::open(
        file.c_str(),
        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | start_afresh, 0600));
    struct stat facts {};
    // The check asks the open descriptor, not the path, so it concerns the very file that will be
    // written. A null result makes the redirect drop lines.
    if (!fd || ::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return nullptr;
    try {
        return make_logger(std::make_shared<AppendingFileSink>(std::move(fd)));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The stderr logger that a redirect replaced, with its colour.
struct SavedOutput {
    std::shared_ptr<spdlog::logger> logger;
    bool colour = false;
};
// Guarded by the mutex of log_output(). There is a single slot, so two redirects must not be alive
// at once: the second would overwrite the saved stderr logger.
SavedOutput saved_output;

}  // namespace

// On a terminal, NO_COLOR unset or "" gives colour and "1" gives none; off a terminal there is
// none whatever its value.
LoggingConfig logging_config_from_env(std::optional<std::string_view> moxel_log,
                                      std::optional<std::string_view> no_color,
                                      bool stderr_is_terminal) {
    return LoggingConfig{log_filter_from_env(moxel_log),
                         stderr_is_terminal && (!no_color || no_color->empty())};
}

std::string format_log_record(const LogRecord& record, bool colour) {
    std::string line;
    // Each styled piece ends with a reset, so no style runs on into the plain text after it.
    const auto styled = [&](std::string_view style, std::string_view text) {
        if (colour) line += style;
        line += text;
        if (colour) line += "\x1b[0m";
    };
    const std::string_view name = log_level_name(record.level);
    // Right-aligns the level in five columns: a four-letter name gets one leading space, a
    // five-letter name none. The min keeps the unsigned subtraction from wrapping round for a
    // longer name.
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
    try {
        // The output is filled before install_logger is called, so the first record already finds
        // a logger.
        std::lock_guard lock(log_output().mutex);
        log_output().logger = make_logger(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        log_output().colour = config.colour;
    } catch (const std::exception&) {
        std::fputs("Unable to install global subscriber\n", stderr);
        std::abort();
    }
    install_logger(std::move(config.filter), [](const LogRecord& record) {
        // The copied pointer keeps the logger alive until this line is written, even if a redirect
        // begins or ends meanwhile.
        std::shared_ptr<spdlog::logger> logger;
        bool colour = false;
        {
            std::lock_guard lock(log_output().mutex);
            logger = log_output().logger;
            colour = log_output().colour;
        }
        if (!logger) return;
        try {
            // The text is passed as an argument to "{}", so braces in a message are not read as
            // placeholders.
            logger->log(spdlog_level(record.level), "{}", format_log_record(record, colour));
        } catch (const std::exception&) {
            // A log line that cannot be written is dropped; logging never stops the program.
        }
    });
}

LogFileRedirect::LogFileRedirect(const std::filesystem::path& file) {
    // Opening the file comes before the lock, so a slow disk does not hold up threads that are
    // logging.
    auto logger = file_logger(file);
    std::lock_guard lock(log_output().mutex);
    // The initialisers run from left to right and the colour is read before the next line clears
    // it, so the pair saved is the one that was in use.
    saved_output = {std::exchange(log_output().logger, std::move(logger)), log_output().colour};
    log_output().colour = false;
}

LogFileRedirect::~LogFileRedirect() {
    std::lock_guard lock(log_output().mutex);
    // The exchange also empties the slot, so no stale reference to the stderr logger stays behind.
    log_output().logger = std::exchange(saved_output.logger, nullptr);
    log_output().colour = saved_output.colour;
}

}  // namespace moxel
