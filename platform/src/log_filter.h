#pragma once
// The log filter of MOXEL_LOG: comma-separated directives, each a bare level ("warn"), a target
// ("moxel::ai", every level), or a target, "=" and a level ("moxel::ai::sse=debug"). A directive
// may carry a span selector in brackets ("moxel::ai[request{id=1}]=trace"); it parses, but no
// event of ours is inside a span, so it matches nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

// In order of verbosity: a directive of level L enables events of L and every level before it.
enum class LogLevel { off, error, warn, info, debug, trace };

std::string_view log_level_name(LogLevel level);  // "ERROR", "WARN", ...

struct LogDirective {
    std::string target;  // empty: every target
    LogLevel level = LogLevel::trace;
    bool has_span = false;

    bool operator==(const LogDirective&) const = default;
};

class LogFilter {
  public:
    LogFilter() = default;  // no directive: nothing is logged
    explicit LogFilter(std::vector<LogDirective> directives);

    // The most specific directive whose target matches decides; among equally specific ones
    // the later wins. Targets match whole "::"-separated segments from the start.
    bool enabled(LogLevel level, std::string_view target) const;

    const std::vector<LogDirective>& directives() const { return directives_; }

  private:
    std::vector<LogDirective> directives_;
    LogLevel most_verbose_ = LogLevel::off;  // rejects most events without a look-up
};

// Parses the whole directive list; fails on the first piece that does not parse.
Result<LogFilter> parse_log_filter(std::string_view text);

// The filter for a value of MOXEL_LOG: unset, not UTF-8 or not parsable gives "warn"; the
// empty text gives a filter that logs nothing.
LogFilter log_filter_from_env(std::optional<std::string_view> value);

}  // namespace moxel
