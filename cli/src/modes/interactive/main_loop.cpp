#include "cli/src/modes/interactive/main_loop.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <random>

#include "cli/src/modes/interactive/external_editor.h"
#include "cli/src/modes/interactive/frame.h"
#include "cli/src/modes/interactive/key_handling.h"
#include "cli/src/modes/interactive/operations/session_operations.h"
#include "cli/src/modes/interactive/operations/turn.h"
#include "cli/src/modes/interactive/overlays/completion.h"
#include "cli/src/modes/interactive/overlays/login_event_apply.h"
#include "cli/src/modes/interactive/overlays/overlay.h"
#include "cli/src/modes/interactive/overlays/overlay_input.h"
#include "cli/src/modes/interactive/overlays/overlay_tasks.h"
#include "cli/src/modes/interactive/overlays/session_picker/session_picker_open.h"
#include "cli/src/modes/interactive/terminal_signals.h"
#include "cli/src/modes/interactive/views/transcript_view.h"
#include "tui/src/editor/editor.h"
#include "tui/src/input/terminal_input.h"

namespace moxel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto tick_interval = std::chrono::milliseconds(90);
// Frames for anything but the user's own input come at most once per this: a fast stream's
// events are applied as they come and drawn together.
constexpr auto frame_interval = std::chrono::milliseconds(16);
// How long a lone ESC waits for the rest of a sequence before it counts as the Escape key.
constexpr auto escape_timeout = std::chrono::milliseconds(40);
// How long a started paste may go without a byte before it counts as ended: its end marker may
// never come (a broken terminal, a cut connection), and it must not swallow every later key.
constexpr auto paste_stall_timeout = std::chrono::milliseconds(1000);

// Where the loop goes next: on, or out with an exit code.
using Exit = std::optional<int>;

// The earlier of a deadline that may be unset and another.
void keep_earliest(std::optional<Clock::time_point>& deadline, Clock::time_point other) {
    deadline = deadline ? std::min(*deadline, other) : other;
}

class MainLoop {
  public:
    MainLoop(InteractiveApp& app, const LoopSettings& settings, Renderer& renderer,
             LoopSignals& signals)
        : app_(app),
          settings_(settings),
          renderer_(renderer),
          signals_(signals),
          random_(std::random_device{}()) {}

    int run() {
        if (settings_.open_session_picker) open_start_picker();
        if (!settings_.initial_prompt.empty()) initial_prompt_ = settings_.initial_prompt;
        after_change();
        draw();
        while (true) {
            if (frame_due_ && Clock::now() >= *frame_due_) {
                // The events that waited in their channel for this frame go into it.
                if (app_.events.wake->pending()) handle_app_events();
                draw();
            }
            if (Exit code = wait_and_handle()) return *code;
        }
    }

  private:
    void open_start_picker() {
        std::optional<std::filesystem::path> current;
        if (const auto& session = app_.conversation.session()) current = session->path();
        open_session_picker(overlay_, session_base_folder(app_.facts), app_.facts.cwd,
                            std::move(current), app_.overlay_tasks->session_reads,
                            app_.events.wake);
        prompt_waits_for_picker_ = overlay_.has_value();
    }

    // The prompt given on the command line runs once the session it goes to is ready: after the
    // picker of --resume has closed (in the session picked there, or in the one there was) and
    // after the compaction of a session that did not fit the model's window, however that ended.
    void start_initial_prompt() {
        if (!initial_prompt_) return;
        if (prompt_waits_for_picker_) {
            if (overlay_) return;
            prompt_waits_for_picker_ = false;
        }
        if (app_.conversation.busy()) return;
        start_turn(app_, *initial_prompt_);
        initial_prompt_.reset();
        changed();
    }

    // What follows any change (a key, an event, a finished read), in one place and one order: a
    // rule that waits for another (the prompt for the picker) then never misses its turn.
    void after_change() {
        update_picker();  // may carry out a key held while the picker read
        start_initial_prompt();
    }

    // The screen no longer shows the state: a frame is due an interval after the last one.
    void changed() { keep_earliest(frame_due_, last_draw_ + frame_interval); }
    // What the user did shows at once.
    void changed_by_user() { keep_earliest(frame_due_, Clock::now()); }

    enum Source { terminal_source, events_source, signals_source, tick_source, source_count };

    // Read again after a resize.
    TerminalSize usable_size() {
        if (!terminal_size_) terminal_size_ = read_terminal_size(settings_.fds.output);
        const TerminalSize size = terminal_size_.value_or(TerminalSize{});
        return {std::max<std::size_t>(size.columns, 1), std::max<std::size_t>(size.rows, 1)};
    }

    KeyTargets key_targets() {
        return KeyTargets{editor_, overlay_, completion_, usable_size().columns};
    }

    void draw() {
        const TerminalSize usable = usable_size();
        const std::string bytes =
            draw_frame(renderer_, cache_, app_,
                       FrameInputs{editor_, overlay_, completion_, settings_.cwd_display, usable});
        write_terminal(settings_.fds.output, bytes);
        // What a crash writes on its way out to leave the frame above the shell's prompt.
        set_crash_epilogue(renderer_.epilogue());
        frame_due_.reset();
        last_draw_ = Clock::now();
        if (app_.frame_pace) app_.frame_pace->frame_drawn(last_draw_);
        // Events shown by this frame wait in their channel until an interval after it.
        events_due_ = std::min(events_due_, last_draw_ + frame_interval);
    }

    int poll_timeout(Clock::time_point now) {
        std::optional<Clock::time_point> deadline;
        if (app_.conversation.busy()) {
            if (!next_tick_) next_tick_ = now + tick_interval;
            deadline = next_tick_;
        } else {
            next_tick_.reset();
        }
        if (decoder_.has_pending() || decoder_.in_paste())
            keep_earliest(deadline, last_input_ + (decoder_.in_paste() ? paste_stall_timeout
                                                                       : escape_timeout));
        if (frame_due_)
            keep_earliest(deadline, *frame_due_);
        else if (events_due_ > now)
            keep_earliest(deadline, events_due_);
        if (!deadline) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
        return static_cast<int>(std::max<std::int64_t>(left, 0));
    }

    Exit wait_and_handle() {
        const auto now = Clock::now();
        // A stream wakes the loop once a frame, however fast it sends (poll skips a negative
        // descriptor).
        const bool watch_events = !frame_due_ && now >= events_due_;
        // Said before the look at pending(), which then cannot miss an event queued meanwhile.
        app_.events.wake->watch(watch_events);
        if (watch_events && app_.events.wake->pending()) {
            // Events came while the channel rested: taken without a poll that would only say so.
            // The terminal is polled again right after the frame that shows them.
            handle_app_events();
            return std::nullopt;
        }
        pollfd fds[3] = {{settings_.fds.input, POLLIN, 0},
                         {watch_events ? app_.events.wake->fd() : -1, POLLIN, 0},
                         {signals_.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 3, poll_timeout(now));
        // Until the next wait, events are looked for, not waited on.
        app_.events.wake->watch(false);
        if (ready < 0 && errno != EINTR) return leave_unreadable();
        const bool ready_sources[source_count] = {ready > 0 && fds[0].revents != 0,
                                                  ready > 0 && fds[1].revents != 0,
                                                  ready > 0 && fds[2].revents != 0, true};
        // No source has priority: each pass starts at a random one.
        const int first = static_cast<int>(random_() % source_count);
        for (int step = 0; step < source_count; ++step) {
            const int source = (first + step) % source_count;
            if (!ready_sources[source]) continue;
            Exit code;
            switch (source) {
                case terminal_source:
                    code = read_terminal();
                    break;
                case events_source:
                    handle_app_events();
                    break;
                case signals_source:
                    code = handle_signals(signals_.take());
                    break;
                case tick_source:
                    code = handle_timers();
                    break;
            }
            if (code) return code;
        }
        return std::nullopt;
    }

    Exit handle_timers() {
        const auto now = Clock::now();
        if (decoder_.has_pending() && now - last_input_ >= escape_timeout) {
            for (auto& event : decoder_.flush_pending())
                if (Exit code = handle_terminal_event(std::move(event))) return code;
        }
        if (decoder_.in_paste() && now - last_input_ >= paste_stall_timeout) {
            for (auto& event : decoder_.end_stalled_paste())
                if (Exit code = handle_terminal_event(std::move(event))) return code;
        }
        if (app_.conversation.busy() && next_tick_ && now >= *next_tick_) {
            app_.view.tick_spinner();
            changed();
            // Missed ticks are skipped, not bunched.
            next_tick_ = now + tick_interval;
        }
        return std::nullopt;
    }

    Exit read_terminal() {
        char bytes[4096];
        const ssize_t count = ::read(settings_.fds.input, bytes, sizeof bytes);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
        // End of file and EIO are what a hung-up terminal reads, often before its SIGHUP arrives.
        if (count == 0 || (count < 0 && errno == EIO)) return leave_for_signal(SIGHUP);
        if (count < 0) return leave_unreadable();
        last_input_ = Clock::now();
        for (auto& event : decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(count))))
            if (Exit code = handle_terminal_event(std::move(event))) return code;
        return std::nullopt;
    }

    Exit handle_terminal_event(TerminalEvent event) {
        Exit code = apply_terminal_event(std::move(event));
        if (!code) after_change();
        return code;
    }

    Exit apply_terminal_event(TerminalEvent event) {
        changed_by_user();
        if (auto* key = std::get_if<KeyEvent>(&event)) {
            app_.view.clear_notice();
            const KeyOutcome outcome = handle_key(app_, key_targets(), key->key, key->text);
            if (outcome.kind == KeyOutcome::Kind::Quit) return leave_by_quit(outcome.exit_code);
            if (outcome.kind == KeyOutcome::Kind::Suspend) return suspend();
            if (outcome.kind == KeyOutcome::Kind::OpenExternalEditor) return edit_externally();
            return std::nullopt;
        }
        auto& paste = std::get<PasteEvent>(event);
        if (paste.refused_bytes > 0) {
            app_.view.set_notice(
                fmt::format("paste not taken: {:.1f} MB is more than the {} MB a paste may hold",
                            static_cast<double>(paste.refused_bytes) / (1 << 20),
                            InputDecoder::kMaxPasteBytes >> 20));
            return std::nullopt;
        }
        if (overlay_) {
            // The overlay's field takes it; the hidden editor must not.
            KeyTargets targets = key_targets();
            handle_overlay_paste(app_, targets, paste.text());
            return std::nullopt;
        }
        editor_.insert_pieces(paste.pieces);
        completion_.reset();
        app_.view.scroll_to_bottom();  // as typed text does
        return std::nullopt;
    }

    void handle_app_events() {
        app_.events.wake->drain();
        if (app_.clipboard_reader.running()) {
            finish_clipboard_paste(app_, key_targets());
            changed();
        }
        while (auto event = app_.events.receiver.try_recv()) {
            apply_app_event(app_, std::move(*event));
            changed();
            // The channel rests until the frame that shows it is drawn (see draw).
            events_due_ = Clock::time_point::max();
        }
        if (apply_login_events(app_, overlay_)) changed();
        after_change();
    }

    // The picker's reads: their answers go in, and a search that needs the texts starts them.
    void update_picker() {
        KeyTargets targets = key_targets();
        if (update_open_session_picker(app_, targets)) changed();
    }

    Exit handle_signals(const std::vector<int>& received) {
        for (int signal : received) {
            if (is_terminating_signal(signal)) return leave_for_signal(signal);
            if (signal == SIGTSTP) {
                if (Exit code = suspend()) return code;
                continue;
            }
            if (signal == SIGCONT) renderer_.reset();  // whatever the terminal shows now is unknown
            if (signal == SIGWINCH || signal == SIGCONT) terminal_size_.reset();
            changed();
        }
        return std::nullopt;
    }

    // The terminal goes back to the shell's state, the process stops until `fg`, and the frame
    // is then drawn anew.
    Exit suspend() {
        restore_terminal(renderer_.finish(), PendingInput::Keep);
        stop_until_continued();
        return take_terminal_back();
    }

    // The editor's text in the user's editor program; a failing one changes nothing.
    Exit edit_externally() {
        auto file = EditorFile::create(editor_.text());
        if (!file) return std::nullopt;
        restore_terminal(renderer_.finish(), PendingInput::Keep);
        const bool edited = run_in_terminal_foreground(external_editor_program(), file->path(),
                                                       settings_.fds.input);
        Exit code = take_terminal_back();
        if (edited) {
            if (auto text = file->read_back()) {
                editor_.set_text(*text);
                completion_.reset();
                app_.view.scroll_to_bottom();
            }
        }
        return code;
    }

    // After a stop or a program that had the terminal: our state again and a whole new frame.
    // The continue that got us here is handled by that already.
    Exit take_terminal_back() {
        (void)setup_terminal(settings_.fds);
        renderer_.reset();
        terminal_size_.reset();
        changed();
        std::vector<int> waiting = signals_.take();
        std::erase(waiting, SIGCONT);
        return handle_signals(waiting);
    }

    int leave_by_quit(int code) {
        abort_turn(app_);
        overlay_.reset();
        completion_.reset();
        draw();
        return code;
    }

    // A hang-up, SIGTERM or the like: the run is saved, but no frame is drawn any more.
    int leave_for_signal(int signal) {
        stop_turn_for_exit(app_);
        return 128 + signal;
    }

    int leave_unreadable() {
        for (int signal : signals_.take())
            if (is_terminating_signal(signal)) return leave_for_signal(signal);
        stop_turn_for_exit(app_);
        return 1;
    }

    InteractiveApp& app_;
    const LoopSettings& settings_;
    Renderer& renderer_;
    LoopSignals& signals_;
    Editor editor_;
    OverlaySlot overlay_;
    CompletionSlot completion_;
    TranscriptRenderCache cache_;
    InputDecoder decoder_;
    Clock::time_point last_input_ = Clock::now();
    Clock::time_point last_draw_;
    // When the next frame is drawn; none while the screen shows the state.
    std::optional<Clock::time_point> frame_due_;
    // The terminal's size, asked for again after a resize, a stop or a program that had the
    // terminal: asking is a system call, which every frame would otherwise make.
    std::optional<TerminalSize> terminal_size_;
    // When the event channel is watched again: events that come while a frame is due, and for an
    // interval after a frame that showed some, wait in it and go into the next frame.
    Clock::time_point events_due_;
    std::optional<Clock::time_point> next_tick_;
    std::optional<std::string> initial_prompt_;
    bool prompt_waits_for_picker_ = false;  // the start's session picker is not closed yet
    std::minstd_rand random_;
};

}  // namespace

int run_interactive(InteractiveApp& app, const LoopSettings& settings, Renderer& renderer,
                    LoopSignals& signals) {
    return MainLoop(app, settings, renderer, signals).run();
}

std::shared_ptr<FramePace> make_frame_pace() { return std::make_shared<FramePace>(frame_interval); }

}  // namespace moxel
