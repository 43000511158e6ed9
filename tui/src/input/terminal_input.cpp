#include "tui/src/input/terminal_input.h"

#include <charconv>
#include <cstddef>
#include <utility>

#include "platform/src/unicode_case.h"
#include "platform/src/utf8.h"
#include "tui/src/code_point.h"

namespace moxel {
namespace {

constexpr char kEscape = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";
// The size of the pieces a paste is held in.
constexpr std::size_t kPastePieceBytes = std::size_t{1} << 20;
// A control sequence this long without its final byte is garbage, not a slow terminal.
constexpr std::size_t kMaxSequenceLength = 64;

// The outcome of decoding the bytes at the front of the buffer.
enum class StepKind { need_more, key, dropped, paste_start };

struct Step {
    StepKind kind = StepKind::dropped;
    std::size_t length = 0;  // bytes used up
    KeyEvent event;
};

Step need_more() { return {StepKind::need_more, 0, {}}; }
Step dropped(std::size_t length) { return {StepKind::dropped, length, {}}; }
Step key_step(std::size_t length, KeyEvent event) {
    return {StepKind::key, length, std::move(event)};
}

KeyEvent named_key(std::string name) {
    KeyEvent event;
    event.key.name = std::move(name);
    return event;
}

KeyEvent ctrl_key(std::string name) {
    KeyEvent event = named_key(std::move(name));
    event.key.ctrl = true;
    return event;
}

// Only keys that type carry text: ctrl+a or alt+a are commands, not an "a".
void drop_text_of_commands(KeyEvent& event) {
    if (event.key.ctrl || event.key.alt || event.key.super) event.text.reset();
}

KeyEvent character_key(char32_t code_point) {
    std::string typed;
    append_utf8(typed, code_point);
    KeyEvent event;
    if (code_point == U' ') {
        event.key.name = "space";
    } else {
        event.key.name = to_lower_full(typed);
        event.key.shift = event.key.name != typed;
    }
    event.text = std::move(typed);
    return event;
}

// Taken and returned by reference: moving a Step through a by-value parameter makes GCC 12 report
// its key text as maybe uninitialized.
Step&& with_alt(Step&& step, std::size_t prefix_length) {
    step.event.key.alt = true;
    drop_text_of_commands(step.event);
    step.length += prefix_length;
    return std::move(step);
}

KeyEvent control_key(unsigned char byte) {
    switch (byte) {
        case 0x00:
            return ctrl_key("space");
        case 0x08:
        case 0x7F:
            return named_key("backspace");
        case 0x09:
            return named_key("tab");
        case 0x0A:
            return ctrl_key("j");
        case 0x0D:
            return named_key("enter");
        case 0x1B:
            return named_key("escape");
        case 0x1C:
            return ctrl_key("\\");
        case 0x1D:
            return ctrl_key("]");
        case 0x1E:
            return ctrl_key("^");
        case 0x1F:
            return ctrl_key("-");
        default:
            return ctrl_key(std::string(1, static_cast<char>('a' + byte - 1)));
    }
}

// The length a UTF-8 sequence announces in its first byte; 0 for a byte that starts none.
std::size_t announced_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// A control byte, or one UTF-8 character.
Step decode_plain(std::string_view bytes, bool at_end) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x20 || lead == 0x7F) return key_step(1, control_key(lead));
    if (lead < 0x80) return key_step(1, character_key(lead));
    const std::size_t length = announced_length(lead);
    if (length == 0) return dropped(1);
    for (std::size_t i = 1; i < length && i < bytes.size(); ++i) {
        if (!is_utf8_continuation(bytes[i])) return dropped(i);
    }
    if (bytes.size() < length) return at_end ? dropped(bytes.size()) : need_more();
    std::size_t decoded_length = 0;
    const auto code_point = decode_code_point(bytes.substr(0, length), 0, decoded_length);
    if (!code_point || decoded_length != length) return dropped(length);
    return key_step(length, character_key(*code_point));
}

// The numbers of a control sequence's parameters: fields split at ';', each split at ':'.
using Field = std::vector<std::optional<unsigned>>;
using Parameters = std::vector<Field>;

std::optional<Parameters> parse_parameters(std::string_view text) {
    Parameters fields(1);
    fields.back().emplace_back();
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        if (c == ';') {
            fields.emplace_back().emplace_back();
            ++at;
        } else if (c == ':') {
            fields.back().emplace_back();
            ++at;
        } else if (c >= '0' && c <= '9') {
            unsigned value = 0;
            const auto [end, error] =
                std::from_chars(text.data() + at, text.data() + text.size(), value);
            if (error != std::errc{}) return std::nullopt;
            fields.back().back() = value;
            at = static_cast<std::size_t>(end - text.data());
        } else {
            return std::nullopt;
        }
    }
    return fields;
}

unsigned parameter(const Parameters& fields, std::size_t field, std::size_t sub,
                   unsigned fallback) {
    if (field >= fields.size() || sub >= fields[field].size()) return fallback;
    return fields[field][sub].value_or(fallback);
}

// xterm and kitty send the modifiers as 1 + a bit set: shift 1, alt 2, ctrl 4, super 8,
// hyper 16, meta 32 (taken as alt), caps lock 64 and num lock 128 (ignored).
void apply_modifiers(unsigned encoded, KeyPress& key) {
    const unsigned bits = encoded > 0 ? encoded - 1 : 0;
    key.shift = key.shift || (bits & 1) != 0;
    key.alt = key.alt || (bits & (2 | 32)) != 0;
    key.ctrl = key.ctrl || (bits & 4) != 0;
    key.super = key.super || (bits & 8) != 0;
}

// The kitty protocol's event type, second part of the modifier field: 3 is a release.
bool is_release(const Parameters& fields) { return parameter(fields, 1, 1, 1) == 3; }

// Keys of the CSI and SS3 forms that end in a letter: ESC [ 1;5 A is ctrl+up.
std::optional<std::string_view> letter_key_name(char final) {
    switch (final) {
        case 'A':
            return "up";
        case 'B':
            return "down";
        case 'C':
            return "right";
        case 'D':
            return "left";
        case 'H':
            return "home";
        case 'F':
            return "end";
        case 'P':
            return "f1";
        case 'Q':
            return "f2";
        case 'R':
            return "f3";
        case 'S':
            return "f4";
        default:
            return std::nullopt;
    }
}

// Keys of the VT form ESC [ n ~.
std::optional<std::string_view> tilde_key_name(unsigned number) {
    switch (number) {
        case 1:
        case 7:
            return "home";
        case 2:
            return "insert";
        case 3:
            return "delete";
        case 4:
        case 8:
            return "end";
        case 5:
            return "pageup";
        case 6:
            return "pagedown";
        case 11:
            return "f1";
        case 12:
            return "f2";
        case 13:
            return "f3";
        case 14:
            return "f4";
        case 15:
            return "f5";
        case 17:
            return "f6";
        case 18:
            return "f7";
        case 19:
            return "f8";
        case 20:
            return "f9";
        case 21:
            return "f10";
        case 23:
            return "f11";
        case 24:
            return "f12";
        default:
            return std::nullopt;
    }
}

// The kitty protocol's functional keys that have a name here (its private-use code points).
std::optional<KeyEvent> kitty_functional_key(unsigned code) {
    constexpr unsigned kF13 = 57376, kF35 = 57398, kKeypad0 = 57399, kKeypad9 = 57408;
    if (code >= kF13 && code <= kF35) return named_key("f" + std::to_string(code - kF13 + 13));
    if (code >= kKeypad0 && code <= kKeypad9) return character_key(U'0' + (code - kKeypad0));
    switch (code) {
        case 57409:
            return character_key(U'.');
        case 57410:
            return character_key(U'/');
        case 57411:
            return character_key(U'*');
        case 57412:
            return character_key(U'-');
        case 57413:
            return character_key(U'+');
        case 57414:
            return named_key("enter");
        case 57415:
            return character_key(U'=');
        case 57416:
            return character_key(U',');
        case 57417:
            return named_key("left");
        case 57418:
            return named_key("right");
        case 57419:
            return named_key("up");
        case 57420:
            return named_key("down");
        case 57421:
            return named_key("pageup");
        case 57422:
            return named_key("pagedown");
        case 57423:
            return named_key("home");
        case 57424:
            return named_key("end");
        case 57425:
            return named_key("insert");
        case 57426:
            return named_key("delete");
        default:
            return std::nullopt;  // locks, media keys, lone modifiers
    }
}

bool is_scalar_value(unsigned code) { return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF); }

// A key by its code point, as the kitty protocol (CSI code u) and xterm's modifyOtherKeys
// (CSI 27;mods;code ~) send it. `shifted` is the kitty alternate key for shift; `text` the
// kitty associated text.
std::optional<KeyEvent> key_by_code(unsigned code, std::optional<unsigned> shifted,
                                    unsigned modifiers, std::optional<std::string> text) {
    std::optional<KeyEvent> event;
    switch (code) {
        case 8:
        case 127:
            event = named_key("backspace");
            break;
        case 9:
            event = named_key("tab");
            break;
        case 13:
            event = named_key("enter");
            break;
        case 27:
            event = named_key("escape");
            break;
        default:
            if (code >= 0xE000 && code <= 0xF8FF) {
                event = kitty_functional_key(code);
            } else if (code >= 0x20 && code != 0x7F && is_scalar_value(code)) {
                const bool shift = ((modifiers > 0 ? modifiers - 1 : 0) & 1) != 0;
                char32_t typed = code;
                if (shift && shifted && is_scalar_value(*shifted) && *shifted >= 0x20) {
                    typed = *shifted;
                } else if (shift && code >= 'a' && code <= 'z') {
                    typed = code - 'a' + 'A';
                }
                event = character_key(typed);
                if (text) event->text = std::move(text);
            }
    }
    if (!event) return std::nullopt;
    apply_modifiers(modifiers, event->key);
    drop_text_of_commands(*event);
    return event;
}

// The kitty associated text: code points joined with ':' in the third field.
std::optional<std::string> associated_text(const Parameters& fields) {
    if (fields.size() < 3) return std::nullopt;
    std::string text;
    for (const auto& code : fields[2]) {
        if (!code || !is_scalar_value(*code) || *code < 0x20) return std::nullopt;
        append_utf8(text, *code);
    }
    return text.empty() ? std::nullopt : std::optional(std::move(text));
}

std::optional<KeyEvent> named_key_with_modifiers(std::optional<std::string_view> name,
                                                 unsigned modifiers) {
    if (!name) return std::nullopt;
    KeyEvent event = named_key(std::string(*name));
    apply_modifiers(modifiers, event.key);
    return event;
}

// The key of a complete control sequence ESC [ parameters final.
std::optional<KeyEvent> csi_key(char final, const Parameters& fields) {
    const unsigned first = parameter(fields, 0, 0, 1);
    const unsigned modifiers = parameter(fields, 1, 0, 1);
    switch (final) {
        case 'u': {
            std::optional<unsigned> shifted;
            if (fields[0].size() > 1) shifted = fields[0][1];
            return key_by_code(first, shifted, modifiers, associated_text(fields));
        }
        case '~':
            if (first == 27 && fields.size() >= 3) {
                return key_by_code(parameter(fields, 2, 0, 0), std::nullopt, modifiers,
                                   std::nullopt);
            }
            return named_key_with_modifiers(tilde_key_name(first), modifiers);
        case '^': {  // rxvt: ctrl with a VT key
            auto event = named_key_with_modifiers(tilde_key_name(first), 1);
            if (event) event->key.ctrl = true;
            return event;
        }
        case 'Z': {  // back-tab
            KeyEvent event = named_key("tab");
            apply_modifiers(modifiers, event.key);
            event.key.shift = true;
            return event;
        }
        case 'a':
        case 'b':
        case 'c':
        case 'd': {  // rxvt: shift with an arrow
            auto event =
                named_key_with_modifiers(letter_key_name(static_cast<char>(final - 'a' + 'A')), 1);
            if (event) event->key.shift = true;
            return event;
        }
        default:
            // Only "1" may come before the modifiers: ESC [ 12;40 R is a cursor report, not F3.
            if (first != 1) return std::nullopt;
            return named_key_with_modifiers(letter_key_name(final), modifiers);
    }
}

// ESC [ ...: a key, the start of a paste, or a sequence of no interest.
Step decode_csi(std::string_view bytes) {
    std::size_t at = 2;
    for (; at < bytes.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= 0x40 && byte <= 0x7E) break;
        // A byte that cannot be inside a sequence ends a broken one; it is decoded on its own.
        if (byte < 0x20 || byte > 0x7E || at >= kMaxSequenceLength) return dropped(at);
    }
    if (at == bytes.size()) return need_more();
    const char final = bytes[at];
    const std::size_t length = at + 1;
    const std::string_view parameter_text = bytes.substr(2, at - 2);
    if (final == '[' && parameter_text.empty()) {  // the Linux console's F1-F5: ESC [ [ A
        if (bytes.size() < 4) return need_more();
        if (bytes[3] < 'A' || bytes[3] > 'E') return dropped(3);
        return key_step(4, named_key("f" + std::to_string(bytes[3] - 'A' + 1)));
    }
    // Private sequences (mouse, replies to queries) start with < = > ?; a parameter that is
    // not a number (or an intermediate byte) makes parsing fail.
    const auto fields = parse_parameters(parameter_text);
    if (!fields) return dropped(length);
    if (final == '~' && parameter(*fields, 0, 0, 0) == 200)
        return {StepKind::paste_start, length, {}};
    if (is_release(*fields)) return dropped(length);
    auto event = csi_key(final, *fields);
    return event ? key_step(length, std::move(*event)) : dropped(length);
}

// ESC O final, the application-mode form of arrows, home/end and F1-F4; some terminals put the
// modifier number before the final (ESC O 5 A).
Step decode_ss3(std::string_view bytes) {
    std::size_t at = 2;
    while (at < bytes.size() && at < kMaxSequenceLength && bytes[at] >= '0' && bytes[at] <= '9') {
        ++at;
    }
    if (at == bytes.size()) return need_more();
    const char final = bytes[at];
    const auto fields = parse_parameters(bytes.substr(2, at - 2));
    const unsigned modifiers = fields ? parameter(*fields, 0, 0, 1) : 1;
    std::optional<KeyEvent> event;
    if (final == 'M') {
        event = named_key_with_modifiers("enter", modifiers);
    } else if (final >= 'a' && final <= 'd') {  // rxvt: ctrl with an arrow
        event = named_key_with_modifiers(letter_key_name(static_cast<char>(final - 'a' + 'A')), 1);
        if (event) event->key.ctrl = true;
    } else {
        event = named_key_with_modifiers(letter_key_name(final), modifiers);
    }
    if (event) return key_step(at + 1, std::move(*event));
    // Not a sequence after all: the user typed alt+O (alt+shift+o).
    return with_alt(key_step(1, character_key(U'O')), 1);
}

Step decode_escape(std::string_view bytes, bool at_end) {
    if (bytes.size() == 1) return at_end ? key_step(1, named_key("escape")) : need_more();
    const char next = bytes[1];
    if (next == '[' || next == 'O') {
        Step step = next == '[' ? decode_csi(bytes) : decode_ss3(bytes);
        if (step.kind != StepKind::need_more || !at_end) return step;
        // Nothing follows: the user typed alt+[ or alt+O, or the rest of a sequence never came.
        if (bytes.size() > 2) return dropped(bytes.size());
        return with_alt(key_step(1, character_key(static_cast<unsigned char>(next))), 1);
    }
    if (next == kEscape) {
        // Some terminals send alt+arrow as ESC before the arrow's sequence.
        if (bytes.size() == 2 && !at_end) return need_more();
        if (bytes.size() > 2 && (bytes[2] == '[' || bytes[2] == 'O')) {
            Step inner = decode_escape(bytes.substr(1), false);
            if (inner.kind == StepKind::key) return with_alt(std::move(inner), 1);
            if (inner.kind == StepKind::need_more && !at_end) return inner;
        }
        return key_step(1, named_key("escape"));
    }
    Step inner = decode_plain(bytes.substr(1), at_end);
    if (inner.kind == StepKind::need_more) return inner;
    if (inner.kind != StepKind::key) return key_step(1, named_key("escape"));
    return with_alt(std::move(inner), 1);
}

// How many bytes at the end of `bytes` may be the start of the paste's end marker.
std::size_t partial_end_marker(std::string_view bytes) {
    for (std::size_t length = std::min(bytes.size(), kPasteEnd.size() - 1); length > 0; --length) {
        if (bytes.ends_with(kPasteEnd.substr(0, length))) return length;
    }
    return 0;
}

}  // namespace

std::string PasteEvent::text() const {
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    return joined;
}

std::vector<TerminalEvent> InputDecoder::feed(std::string_view bytes) {
    pending_.append(bytes);
    return decode(false);
}

bool InputDecoder::has_pending() const { return !in_paste_ && !pending_.empty(); }

std::vector<TerminalEvent> InputDecoder::flush_pending() { return decode(true); }

std::vector<TerminalEvent> InputDecoder::end_stalled_paste() {
    std::vector<TerminalEvent> events;
    if (!in_paste_) return events;
    // Bytes held back as a possible start of the end marker were pasted too.
    append_paste(pending_);
    pending_.clear();
    events.emplace_back(finish_paste());
    return events;
}

void InputDecoder::append_paste(std::string_view bytes) {
    paste_bytes_ += bytes.size();
    if (paste_bytes_ > kMaxPasteBytes) {
        // Refused whole: nothing of it is kept while the rest goes by.
        std::vector<std::string>().swap(paste_);
        paste_tail_.clear();
        return;
    }
    paste_tail_.append(bytes);
    const std::size_t complete = utf8_complete_prefix(paste_tail_);
    const std::string valid = decode_utf8_lossy(std::string_view(paste_tail_).substr(0, complete));
    paste_tail_.erase(0, complete);
    // Terminals (and tmux) send pasted line breaks as CR or CR LF; the editor wants LF.
    for (const char c : valid) {
        if (c == '\n' && paste_after_cr_) {
            paste_after_cr_ = false;
            continue;
        }
        paste_after_cr_ = c == '\r';
        // A new piece starts only where a character starts.
        if (paste_.empty() ||
            (paste_.back().size() >= kPastePieceBytes && !is_utf8_continuation(c)))
            paste_.emplace_back().reserve(kPastePieceBytes + 4);
        paste_.back().push_back(paste_after_cr_ ? '\n' : c);
    }
}

PasteEvent InputDecoder::finish_paste() {
    PasteEvent event;
    if (paste_bytes_ > kMaxPasteBytes) {
        event.refused_bytes = paste_bytes_;
    } else {
        if (!paste_tail_.empty()) paste_.push_back(decode_utf8_lossy(paste_tail_));
        event.pieces = std::move(paste_);
    }
    paste_ = {};
    paste_tail_.clear();
    paste_after_cr_ = false;
    paste_bytes_ = 0;
    in_paste_ = false;
    return event;
}

std::vector<TerminalEvent> InputDecoder::decode(bool at_end) {
    std::vector<TerminalEvent> events;
    std::size_t at = 0;
    while (at < pending_.size()) {
        const std::string_view rest = std::string_view(pending_).substr(at);
        if (in_paste_) {
            const std::size_t end = rest.find(kPasteEnd);
            if (end == std::string_view::npos) {
                const std::size_t taken = rest.size() - partial_end_marker(rest);
                append_paste(rest.substr(0, taken));
                at += taken;
                break;
            }
            append_paste(rest.substr(0, end));
            events.emplace_back(finish_paste());
            at += end + kPasteEnd.size();
            continue;
        }
        Step step = rest[0] == kEscape ? decode_escape(rest, at_end) : decode_plain(rest, at_end);
        if (step.kind == StepKind::need_more) break;
        if (step.kind == StepKind::key) events.emplace_back(std::move(step.event));
        if (step.kind == StepKind::paste_start) in_paste_ = true;
        at += step.length;
    }
    pending_.erase(0, at);
    return events;
}

}  // namespace moxel
