#pragma once
// The style in force at a point of a styled text: SGR attributes and colours and an open OSC 8
// hyperlink, so a line broken in the middle of a style can close it and the next can reopen it.
#include <optional>
#include <string>
#include <string_view>

namespace moxel {

struct SgrLink {
    std::string params;
    std::string target;
    std::string terminator;  // BEL or ESC "\", as the link was written

    bool operator==(const SgrLink&) const = default;
};

struct SgrState {
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool blink = false;
    bool inverse = false;
    bool hidden = false;
    bool strike = false;
    std::optional<std::string> fg;  // parameters as written: "31", "38;5;196", "38;2;1;2;3"
    std::optional<std::string> bg;
    std::optional<SgrLink> link;

    bool operator==(const SgrState&) const = default;

    // Updates the state from one recognised escape sequence.
    void apply(std::string_view sequence);
    // Updates the state from every recognised escape sequence of `text`, in order.
    void apply_all(std::string_view text);

    // The sequences that bring a plain terminal into this state; empty for the plain state.
    std::string reopen_sequence() const;
    // What must be closed at a line's end: underline and the hyperlink.
    std::string close_sequence() const;
};

}  // namespace moxel
