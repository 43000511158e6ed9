/*
 * Folds escape sequences into a SgrState, so that it holds the attributes, colours and hyperlink
 * in force at a point of a text, and turns such a state back into sequences. Text enters through
 * apply_all, which hands each recognised escape to apply; apply tries it as a hyperlink first,
 * then as an SGR sequence whose parameters are split and worked through from left to right. Later
 * parameters override earlier ones, so sequences have to be fed in the order they stand in the
 * text. A sequence of neither kind leaves the state as it was.
 */
#include "tui/src/sgr_state.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tui/src/ansi.h"

namespace moxel {
namespace {

// The parts of `text` between separators, in `parts` when they fit there, else in `more`.
std::span<const std::string_view> split(std::string_view text, char separator,
                                        std::span<std::string_view> parts,
                                        std::vector<std::string_view>& more) {
    // The result views either `parts` or `more`, and its pieces view `text`, so all three must
    // outlive it. An empty text still gives one empty part, and "1;;31" gives an empty part in the
    // middle.
    std::size_t count = 0;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        const std::string_view part = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (count < parts.size()) {
            parts[count] = part;
        } else {
            // The first part that does not fit moves the stored ones over, so the result stays one
            // contiguous span. With 16 places, the 17th part copies the 16 before it and from then
            // on `more` holds everything.
            if (more.empty()) more.assign(parts.begin(), parts.end());
            more.push_back(part);
        }
        ++count;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (!more.empty()) return more;
    return parts.first(count);
}

// A parameter's value when it is a decimal integer with an optional sign.
std::optional<std::int64_t> parameter_value(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    // from_chars takes no leading plus, which is why the sign is cut off above. Comparing `end`
    // with the end of the digits refuses trailing characters, as in "4:3", and a number too large
    // for 64 bits comes back as an error instead of a wrapped value.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

// SGR 0 ends attributes and colours but not an OSC 8 hyperlink, so the link is carried over the
// reset; dropping it here would lose a link that the terminal still has open.
void reset(SgrState& state) {
    auto link = std::move(state.link);
    state = SgrState{};
    state.link = std::move(link);
}

// Applies an OSC 8 hyperlink sequence; false when it is not a well-formed one.
bool apply_link(SgrState& state, std::string_view sequence) {
    constexpr std::string_view opener = "\x1b]8;";
    const std::size_t start = sequence.find(opener);
    if (start == std::string_view::npos) return false;
    const std::string_view rest = sequence.substr(start + opener.size());
    // The sequence may end in BEL or in ESC "\". The one found is kept with the link, so that
    // reopening and closing it later use the same form.
    std::size_t end = rest.find('\x07');
    std::string_view terminator = "\x07";
    if (end == std::string_view::npos) {
        end = rest.find("\x1b\\");
        terminator = "\x1b\\";
    }
    if (end == std::string_view::npos) return false;
    const std::string_view body = rest.substr(0, end);
    const std::size_t semicolon = body.find(';');
    if (semicolon == std::string_view::npos) return false;
    // Only the first semicolon separates, so a target may contain semicolons itself. For
    // "id=1;target" the parameters are "id=1"; a body of just ";" has an empty target, which is
    // how a link is closed.
    const std::string_view target = body.substr(semicolon + 1);
    if (target.empty()) {
        state.link.reset();
    } else {
        state.link = SgrLink{std::string(body.substr(0, semicolon)), std::string(target),
                             std::string(terminator)};
    }
    return true;
}

void apply_parameters(SgrState& state, std::span<const std::string_view> params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto value = parameter_value(params[i]);
        // A parameter that is empty or not a number is passed over, and the ones after it still
        // count.
        if (!value) continue;
        const std::int64_t v = *value;
        if (v == 0) {
            reset(state);
        } else if (v == 1) {
            state.bold = true;
        } else if (v == 2) {
            state.dim = true;
        } else if (v == 3) {
            state.italic = true;
        } else if (v == 4) {
            state.underline = true;
        } else if (v == 5) {
            state.blink = true;
        } else if (v == 7) {
            state.inverse = true;
        } else if (v == 8) {
            state.hidden = true;
        } else if (v == 9) {
            state.strike = true;
        } else if (v == 21) {
            state.bold = false;
        } else if (v == 22) {
            // Bold and dim have one common off code, so 22 has to clear both even when only one of
            // them was set.
            state.bold = false;
            state.dim = false;
        } else if (v == 23) {
            state.italic = false;
        } else if (v == 24) {
            state.underline = false;
        } else if (v == 25) {
            state.blink = false;
        } else if (v == 27) {
            state.inverse = false;
        } else if (v == 28) {
            state.hidden = false;
        } else if (v == 29) {
            state.strike = false;
        } else if ((v >= 30 && v <= 37) || (v >= 90 && v <= 97)) {
            state.fg = std::to_string(v);
        } else if ((v >= 40 && v <= 47) || (v >= 100 && v <= 107)) {
            state.bg = std::to_string(v);
        } else if (v == 39) {
            state.fg.reset();
        } else if (v == 49) {
            state.bg.reset();
        } else if (v == 38 || v == 48) {
            // An extended colour spans several parameters, which are joined again as they were
            // written. In "1;38;5;196" the 38 stands at index 1, fg becomes "38;5;196" and `i`
            // moves on by 2 to the 196. Without that skip the 5 would be read again as blink. The
            // form with mode 2 takes three channels and skips 4.
            auto& colour = v == 38 ? state.fg : state.bg;
            const auto mode = i + 1 < params.size() ? parameter_value(params[i + 1]) : std::nullopt;
            if (mode == 5 && i + 2 < params.size()) {
                colour = std::string(params[i]).append(";5;").append(params[i + 2]);
                i += 2;
            } else if (mode == 2 && i + 4 < params.size()) {
                colour = std::string(params[i])
                             .append(";2;")
                             .append(params[i + 2])
                             .append(";")
                             .append(params[i + 3])
                             .append(";")
                             .append(params[i + 4]);
                i += 4;
            }
        }
    }
}

}  // namespace

void SgrState::apply(std::string_view sequence) {
    if (apply_link(*this, sequence)) return;
    const std::size_t start = sequence.find("\x1b[");
    if (start == std::string_view::npos) return;
    // Without a final "m" this is some other control sequence, such as an erase, and changes no
    // style.
    const std::size_t end = sequence.find('m', start + 2);
    if (end == std::string_view::npos) return;
    const std::string_view params = sequence.substr(start + 2, end - start - 2);
    // "\x1b[m" means the same as "\x1b[0m". It has to be caught here, since splitting it gives a
    // single empty part, which apply_parameters would skip without resetting anything.
    if (params.empty() || params == "0") {
        reset(*this);
        return;
    }
    // Split without a heap allocation: a style rarely has more than a few parameters.
    std::array<std::string_view, 16> parts;
    // Declared out here because the span that split returns may point into it while
    // apply_parameters runs.
    std::vector<std::string_view> more;
    apply_parameters(*this, split(params, ';', parts, more));
}

void SgrState::apply_all(std::string_view text) {
    for (std::size_t at = text.find('\x1b'); at != std::string_view::npos;
         at = text.find('\x1b', at)) {
        if (const auto escape = scan_escape_sequence(text, at)) {
            apply(escape->text);
            at += escape->length;
        } else {
            // An ESC that starts no recognised sequence is stepped over by one byte; otherwise the
            // next find would stop at the same place for ever.
            ++at;
        }
    }
}

std::string SgrState::reopen_sequence() const {
    std::string params;
    // Everything that is on goes into a single SGR sequence, with semicolons only between
    // parameters. Bold with fg "38;5;196" gives "\x1b[1;38;5;196m". No reset is put in front, so
    // attributes already on in the terminal would stay on.
    const auto add = [&](std::string_view param) {
        if (!params.empty()) params.push_back(';');
        params.append(param);
    };
    const std::pair<bool, std::string_view> attributes[] = {
        {bold, "1"},  {dim, "2"},     {italic, "3"}, {underline, "4"},
        {blink, "5"}, {inverse, "7"}, {hidden, "8"}, {strike, "9"},
    };
    for (const auto& [on, param] : attributes) {
        if (on) add(param);
    }
    if (fg) add(*fg);
    if (bg) add(*bg);
    std::string out;
    if (!params.empty()) out = "\x1b[" + params + "m";
    if (link) out += fmt::format("\x1b]8;{};{}{}", link->params, link->target, link->terminator);
    return out;
}

// Leaves the state itself untouched, so reopen_sequence can restore the same style on the next
// line. Colours and the other attributes are not ended here; a caller that wants a plain terminal
// has to write a reset as well.
std::string SgrState::close_sequence() const {
    std::string out;
    if (underline) out += "\x1b[24m";
    if (link) out += "\x1b]8;;" + link->terminator;
    return out;
}

}  // namespace moxel
