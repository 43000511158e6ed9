/*
 * Formats log records into `lines` through a logger callback that is installed on construction and
 * replaced on destruction.
 */
#pragma once
// Records warnings and errors as "target: message name=value ..." while it lives.
#include <string>
#include <vector>

#include "platform/src/log.h"

namespace moxel::testing {

class LogCapture {
  public:
    LogCapture() {
        // The callback holds `this`, so the object must stay at one address while installed.
        install_logger(
            LogFilter({LogDirective{"", LogLevel::warn, false}}), [this](const LogRecord& record) {
                std::string line = std::string(record.target) + ": " + std::string(record.message);
                for (const LogField& field : record.fields)
                    line += " " + std::string(field.name) + "=" + std::string(field.value);
                lines.push_back(line);
            });
    }
    // Detaches the callback before `lines` goes away; a logger installed earlier is not put back.
    ~LogCapture() { install_logger(LogFilter(), nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;
};

}  // namespace moxel::testing
