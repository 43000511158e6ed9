/*
 * Turns a comma-separated directive text into a filter and answers whether an event passes it.
 * Each trimmed piece becomes a LogDirective, and one bad piece fails the whole parse, which the
 * environment entry point answers with a filter at warn. The constructor works out the highest
 * level that a span-free directive allows, so that enabled() can turn away more verbose events
 * before it compares targets. The level comparisons rely on LogLevel running from off up to trace.
 */
#include "platform/src/log_filter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/src/utf8.h"

namespace moxel {
namespace {

constexpr std::array<std::pair<std::string_view, LogLevel>, 6> level_names{{
    {"off", LogLevel::off},
    {"error", LogLevel::error},
    {"warn", LogLevel::warn},
    {"info", LogLevel::info},
    {"debug", LogLevel::debug},
    {"trace", LogLevel::trace},
}};

std::optional<LogLevel> parse_level(std::string_view text) {
    for (const auto& [name, level] : level_names) {
        // The sizes must agree first, because std::equal reads as many characters of the name as
        // the text has. Only the text is folded, so the table's names must stay in lower case.
        if (text.size() != name.size()) continue;
        const bool same = std::equal(text.begin(), text.end(), name.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
        });
        if (same) return level;
    }
    return std::nullopt;
}

bool is_target_character(char c) {
    return c != '[' && c != ']' && c != '{' && c != '}' && c != '=' && c != ',' && c != ' ' &&
           c != '\t' && c != '\n' && c != '\r';
}

// "name", "name{field=value,...}", "{field}" or nothing; brackets and braces must balance.
bool is_span_selector(std::string_view text) {
    const std::size_t brace = text.find('{');
    const std::string_view name = text.substr(0, brace);
    if (!std::all_of(name.begin(), name.end(), is_target_character)) return false;
    if (brace == std::string_view::npos) return true;
    // For "request{id=1}" the name is "request" and this is "id=1}": the closing brace must come
    // last, with no other brace or bracket before it.
    const std::string_view fields = text.substr(brace + 1);
    return fields.ends_with('}') &&
           fields.substr(0, fields.size() - 1).find_first_of("{}[]") == std::string_view::npos;
}

Result<LogDirective> parse_directive(std::string_view piece) {
    const auto invalid = [&] { return fail(fmt::format("invalid log directive: {}", piece)); };
    LogDirective directive;
    std::string_view selector = piece;
    // "a[r{id=1}]=debug" splits at its last "="; in "a[r{id=1}]" a "}" follows the only one, so
    // the piece stays whole and keeps the default level, trace.
    const std::size_t equals = piece.rfind('=');
    // "=" inside a span's field list is part of the selector, not the level separator.
    if (equals != std::string_view::npos && piece.find(']', equals) == std::string_view::npos &&
        piece.find('}', equals) == std::string_view::npos) {
        const std::optional<LogLevel> level = parse_level(piece.substr(equals + 1));
        if (!level) return invalid();
        directive.level = *level;
        selector = piece.substr(0, equals);
        if (selector.empty()) return invalid();
    } else if (const std::optional<LogLevel> level = parse_level(piece)) {
        // The target stays empty and so matches every target. A target spelled like a level, such
        // as "info", is read as the level.
        directive.level = *level;
        return directive;
    }

    const std::size_t bracket = selector.find('[');
    const std::string_view target = selector.substr(0, bracket);
    if (!std::all_of(target.begin(), target.end(), is_target_character)) return invalid();
    if (bracket != std::string_view::npos) {
        const std::string_view span = selector.substr(bracket + 1);
        if (!span.ends_with(']') || !is_span_selector(span.substr(0, span.size() - 1))) {
            return invalid();
        }
        directive.has_span = true;
    }
    directive.target = std::string(target);
    return directive;
}

bool target_matches(std::string_view directive_target, std::string_view target) {
    if (!target.starts_with(directive_target)) return false;
    // The rest must be empty or start a new segment: "moxel::ai" matches "moxel::ai::sse" but not
    // "moxel::aix".
    const std::string_view rest = target.substr(directive_target.size());
    return directive_target.empty() || rest.empty() || rest.starts_with("::");
}

std::string_view trim_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::error:
            return "ERROR";
        case LogLevel::warn:
            return "WARN";
        case LogLevel::info:
            return "INFO";
        case LogLevel::debug:
            return "DEBUG";
        case LogLevel::trace:
            return "TRACE";
        case LogLevel::off:
            break;
    }
    return "OFF";
}

LogFilter::LogFilter(std::vector<LogDirective> directives) : directives_(std::move(directives)) {
    for (const LogDirective& directive : directives_) {
        // enabled() skips span directives, so counting one here would only send events through the
        // loop in vain.
        if (!directive.has_span) most_verbose_ = std::max(most_verbose_, directive.level);
    }
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
    // off is the lowest level, so without its own test an event at off would pass any matching
    // directive.
    if (level == LogLevel::off || level > most_verbose_) return false;
    const LogDirective* decisive = nullptr;
    for (const LogDirective& directive : directives_) {
        if (directive.has_span || !target_matches(directive.target, target)) continue;
        // Matching targets are all prefixes of the same text, so the longer is the more specific.
        // With >= the later of two equals wins: "moxel=info,moxel=debug" gives debug.
        if (!decisive || directive.target.size() >= decisive->target.size()) decisive = &directive;
    }
    return decisive && level <= decisive->level;
}

Result<LogFilter> parse_log_filter(std::string_view text) {
    std::vector<LogDirective> directives;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = trim_blanks(text.substr(0, comma));
        // Empty pieces are skipped, so a doubled or trailing comma is no error.
        if (!piece.empty()) {
            Result<LogDirective> directive = parse_directive(piece);
            if (!directive) return fail(std::move(directive.error()));
            directives.push_back(std::move(*directive));
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return LogFilter(std::move(directives));
}

LogFilter log_filter_from_env(std::optional<std::string_view> value) {
    const LogFilter warn({LogDirective{"", LogLevel::warn, false}});
    if (!value || !is_valid_utf8(*value)) return warn;
    Result<LogFilter> filter = parse_log_filter(*value);
    return filter ? std::move(*filter) : warn;
}

}  // namespace moxel
