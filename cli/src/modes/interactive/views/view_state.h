#pragma once
// What the transcript area shows and how: the transcript, how far it is scrolled up, whether it
// follows new output, the display toggles, the spinner's step and the latest one-line notice.
// Changed only through its own operations.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/src/modes/interactive/views/transcript.h"

namespace moxel {

class ViewState {
  public:
    const Transcript& transcript() const { return transcript_; }
    // The transcript keeps its own entries consistent; the agent's events change it through this.
    Transcript& transcript() { return transcript_; }
    void clear_transcript() { transcript_ = Transcript{}; }
    void add_note(EntryKind kind, std::string text) {
        transcript_.push_entry(kind, std::move(text));
    }

    std::uint64_t scroll() const { return scroll_; }  // transcript lines up from the bottom
    bool follows_output() const { return follow_output_; }
    // Saturates at the top; stops following new output.
    void scroll_up(std::uint64_t lines);
    // Follows new output again once it reaches the bottom.
    void scroll_down(std::uint64_t lines);
    void scroll_to_bottom() {
        scroll_ = 0;
        follow_output_ = true;
    }
    // Back to the bottom when new output arrives while following it.
    void follow_new_output() {
        if (follow_output_) scroll_ = 0;
    }
    // Keeps the rows on screen where the user put them while scrolled up: `seen` lines were
    // there at the last frame, `total` now.
    void hold_scrolled(std::uint64_t seen, std::uint64_t total);

    bool tools_expanded() const { return tools_expanded_; }
    bool thinking_collapsed() const { return thinking_collapsed_; }
    void toggle_tools_expanded() { tools_expanded_ = !tools_expanded_; }
    void toggle_thinking_collapsed() { thinking_collapsed_ = !thinking_collapsed_; }

    std::uint64_t spinner_tick() const { return spinner_tick_; }
    void tick_spinner() { ++spinner_tick_; }
    void reset_spinner() { spinner_tick_ = 0; }

    // The latest one-line outcome; cleared by every key.
    const std::optional<std::string>& notice() const { return notice_; }
    void set_notice(std::string text) { notice_ = std::move(text); }
    void clear_notice() { notice_.reset(); }

  private:
    Transcript transcript_;
    std::uint64_t scroll_ = 0;
    bool follow_output_ = true;
    bool tools_expanded_ = false;
    bool thinking_collapsed_ = false;
    std::uint64_t spinner_tick_ = 0;
    std::optional<std::string> notice_;
};

}  // namespace moxel
