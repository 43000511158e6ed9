// The key handler in-process, for what the screen does not show directly: scroll positions,
// flags, outcomes, the popup's selection and the thinking cycle.
#include "cli/src/modes/interactive/key_handling.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

struct Keys {
    Keys() {
        app.keybindings = default_app_keybindings();
        Model model;
        model.id = "plain-model";
        app.models.choose(model, ThinkingLevel::Off);
    }

    KeyOutcome press(std::string name, bool ctrl = false, bool alt = false, bool shift = false) {
        app.view.clear_notice();
        KeyPress key{std::move(name), ctrl, alt, shift, false};
        return handle_key(app, KeyTargets{editor, overlay, completion}, key, std::nullopt);
    }
    void type(std::string_view text) {
        for (const char c : text) {
            app.view.clear_notice();
            const std::string character(1, c);
            handle_key(app, KeyTargets{editor, overlay, completion}, KeyPress{character},
                       character);
        }
    }

    testing::TempDir folder;
    InteractiveApp app{StartupFacts{.cwd = folder.path()}};
    Editor editor;
    OverlaySlot overlay;
    CompletionSlot completion;
};

TEST(KeyHandling, Scrolling) {
    struct Case {
        std::uint64_t from;
        const char* key;
        std::uint64_t to;
        bool follow;
    };
    const Case cases[] = {
        {0, "pageup", 8, false},
        {5, "pagedown", 0, true},
        {8, "pagedown", 0, true},
        {20, "pagedown", 12, false},
        {UINT64_MAX - 3, "pageup", UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Keys k;
        // Scrolled up that far: new output is followed only at the bottom.
        if (c.from > 0) k.app.view.scroll_up(c.from);
        k.press(c.key);
        EXPECT_EQ(k.app.view.scroll(), c.to);
        EXPECT_EQ(k.app.view.follows_output(), c.follow);
    }
    // ctrl+u scrolls with the default bindings; it never reaches the editor.
    Keys k;
    k.type("abc");
    k.press("u", true);
    EXPECT_EQ(k.app.view.scroll(), 8u);
    EXPECT_EQ(k.editor.text(), "abc");
}

TEST(KeyHandling, OutcomesAndFlags) {
    Keys k;
    EXPECT_EQ(k.press("g", true).kind, KeyOutcome::Kind::OpenExternalEditor);
    EXPECT_EQ(k.press("z", true).kind, KeyOutcome::Kind::Suspend);
    k.press("o", true);
    EXPECT_TRUE(k.app.view.tools_expanded());
    EXPECT_FALSE(k.app.view.notice());
    k.press("t", true);
    EXPECT_TRUE(k.app.view.thinking_collapsed());
    EXPECT_EQ(k.app.view.notice(), "Thinking blocks: hidden");
    k.press("t", true);
    EXPECT_EQ(k.app.view.notice(), "Thinking blocks: visible");

    // An editor holding only a line break is not empty: ctrl+d deletes forward there.
    k.press("enter", false, false, true);
    k.press("up");
    EXPECT_EQ(k.press("d", true).kind, KeyOutcome::Kind::Continue);
    EXPECT_EQ(k.editor.text(), "");
    const KeyOutcome quit = k.press("d", true);
    EXPECT_EQ(quit.kind, KeyOutcome::Kind::Quit);
    EXPECT_EQ(quit.exit_code, 0);
}

// The tools toggle follows its binding; the session actions (keyless by default) run their
// commands between turns only.
TEST(KeyHandling, BoundActionsOnly) {
    Keys k;
    k.app.keybindings.set_keys(AppAction::ToolsExpand, {"f4"});
    k.app.keybindings.set_keys(AppAction::SessionTree, {"f5"});
    k.app.keybindings.set_keys(AppAction::SessionFork, {"f6"});
    k.press("o", true);
    EXPECT_FALSE(k.app.view.tools_expanded());
    k.press("f4");
    EXPECT_TRUE(k.app.view.tools_expanded());

    k.press("f5");
    EXPECT_EQ(k.app.view.notice(), "no session (running with --no-session)");
    k.press("f6");
    EXPECT_EQ(k.app.view.notice(), "no messages to fork from");

    // While a turn runs the session keys do nothing.
    k.app.events = std::move(*make_app_event_channel());
    k.app.conversation.start_work(conversation_links(k.app), WorkKind::AgentRun,
                                  [](WorkFinished&, const CancelToken& cancel) { cancel.wait(); });
    k.press("f5");
    EXPECT_FALSE(k.app.view.notice());
    k.app.conversation.stop(conversation_links(k.app));
}

TEST(KeyHandling, ThinkingCycle) {
    Keys k;
    k.press("tab", false, false, true);
    EXPECT_EQ(k.app.view.notice(), "plain-model has one thinking level");

    Model reasoning = k.app.models.model();
    reasoning.reasoning = true;
    reasoning.thinking_level_map = std::map<ThinkingLevel, std::optional<std::string>>{
        {ThinkingLevel::Minimal, std::nullopt}, {ThinkingLevel::Medium, std::nullopt}};
    k.app.models.choose(reasoning, k.app.models.thinking_level());
    // Supported here: off, low, high; round to the first after the last.
    for (const ThinkingLevel level :
         {ThinkingLevel::Low, ThinkingLevel::High, ThinkingLevel::Off}) {
        k.press("tab", false, false, true);
        EXPECT_EQ(k.app.models.thinking_level(), level);
    }
    // A level the model does not list starts over at its first.
    k.app.models.set_thinking_level(ThinkingLevel::Medium);
    k.press("tab", false, false, true);
    EXPECT_EQ(k.app.models.thinking_level(), ThinkingLevel::Off);
}

TEST(KeyHandling, PopupSelectionWrapsAndEscapeClosesIt) {
    Keys k;
    k.type("/s");
    ASSERT_TRUE(k.completion);
    EXPECT_EQ(k.completion->items.size(), 4u);
    const std::pair<const char*, std::size_t> moves[] = {
        {"up", 3}, {"up", 2}, {"down", 3}, {"down", 0}, {"down", 1},
    };
    for (auto [key, selected] : moves) {
        k.press(key);
        ASSERT_TRUE(k.completion);
        EXPECT_EQ(k.completion->selected, selected) << key;
    }
    k.press("escape");
    EXPECT_FALSE(k.completion);
    EXPECT_EQ(k.editor.text(), "/s");
    // The next editing key computes it afresh.
    k.type("e");
    ASSERT_TRUE(k.completion);
    EXPECT_EQ(k.completion->items.front().text, "/settings");
    // A blank ends the command word: no popup.
    k.type(" ");
    EXPECT_FALSE(k.completion);
}

// Enter takes the popup's item only when that changes the line: on a command typed in full it
// submits the line (Tab still only completes).
TEST(KeyHandling, EnterOnACompleteCommandSubmitsIt) {
    Keys k;
    k.type("/qu");
    ASSERT_TRUE(k.completion);
    EXPECT_EQ(k.press("enter").kind, KeyOutcome::Kind::Continue);
    EXPECT_EQ(k.editor.text(), "/quit");
    EXPECT_FALSE(k.completion);

    k.editor = Editor{};
    k.type("/quit");
    ASSERT_TRUE(k.completion);
    k.press("tab");
    EXPECT_EQ(k.editor.text(), "/quit");
    k.editor = Editor{};
    k.type("/quit");
    ASSERT_TRUE(k.completion);
    const KeyOutcome quit = k.press("enter");
    EXPECT_EQ(quit.kind, KeyOutcome::Kind::Quit);
    EXPECT_FALSE(k.completion);
}

// Scrolled up, the editor is off the screen: a key that edits it or submits brings the view back
// to the bottom; cursor and scroll keys leave it where it is.
TEST(KeyHandling, EditingKeysBringAScrolledViewBack) {
    struct Case {
        const char* name;
        bool ctrl, alt, shift;
        bool back;
    };
    const Case cases[] = {
        {"x", false, false, false, true},       {"backspace", false, false, false, true},
        {"w", true, false, false, true},        {"enter", false, false, true, true},
        {"-", true, false, false, true},        {"left", false, false, false, false},
        {"up", false, false, false, false},     {"e", true, false, false, false},
        {"pageup", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ctrl ? "ctrl+" : "") + (c.shift ? "shift+" : "") + c.name);
        Keys k;
        k.app.events = std::move(*make_app_event_channel());
        k.app.conversation.switch_to(conversation_links(k.app), std::nullopt);
        k.type("ab");
        k.app.view.scroll_up(40);
        if (std::string_view(c.name).size() == 1 && !c.ctrl)
            k.type(c.name);
        else
            k.press(c.name, c.ctrl, c.alt, c.shift);
        const std::uint64_t stays = std::string_view(c.name) == "pageup" ? 48 : 40;
        EXPECT_EQ(k.app.view.scroll(), c.back ? 0 : stays);
        EXPECT_EQ(k.app.view.follows_output(), c.back);
    }
    // While a turn runs, a line sent to it brings the view back too.
    Keys k;
    k.app.events = std::move(*make_app_event_channel());
    k.app.conversation.switch_to(conversation_links(k.app), std::nullopt);
    k.app.conversation.start_work(conversation_links(k.app), WorkKind::AgentRun,
                                  [](WorkFinished&, const CancelToken& cancel) { cancel.wait(); });
    k.type("steer");
    k.app.view.scroll_up(40);
    k.press("enter");
    EXPECT_EQ(k.app.view.notice(), "Queued message");
    EXPECT_EQ(k.app.view.scroll(), 0u);
    EXPECT_TRUE(k.app.view.follows_output());
    k.app.conversation.stop(conversation_links(k.app));
}

TEST(KeyHandling, RestoreQueuedMessages) {
    Keys k;
    k.app.events = std::move(*make_app_event_channel());
    k.app.conversation.switch_to(conversation_links(k.app), std::nullopt);
    k.press("up", false, true);
    EXPECT_EQ(k.app.view.notice(), "No queued messages to restore");
    k.app.conversation.queue_steering(user_message_from_text("steer"));
    k.app.conversation.queue_steering(user_message_from_text("  "));
    k.app.conversation.queue_steering(user_message_from_text("later"));
    k.type("draft");
    k.press("up", false, true);
    EXPECT_EQ(k.editor.text(), "steer\n\nlater\n\ndraft");
    EXPECT_EQ(k.app.view.notice(), "Restored 3 queued messages to editor");
    EXPECT_FALSE(k.app.conversation.has_queued());
    // One undo step takes the restore back.
    k.press("-", true);
    EXPECT_EQ(k.editor.text(), "draft");

    k.app.conversation.queue_steering(user_message_from_text("one"));
    k.press("u", true, false);  // scroll, not a kill
    k.editor = Editor{};
    k.press("up", false, true);
    EXPECT_EQ(k.editor.text(), "one");
    EXPECT_EQ(k.app.view.notice(), "Restored 1 queued message to editor");
}

// While a turn runs, a line that names one of the application's commands waits in the editor;
// every other line (templates, unknown words, other letter case, a lone "/") is queued.
TEST(KeyHandling, CommandsWaitForTheTurnToEnd) {
    const std::pair<std::string_view, bool> cases[] = {
        {"/quit", true},        {"  /exit", true}, {"/model other", true},
        {"/?", true},           {"/QUIT", false},  {"/", false},
        {"/review src", false}, {"hello", false},  {"say /quit", false},
    };
    for (const auto& [line, kept] : cases) {
        SCOPED_TRACE(line);
        Keys k;
        k.app.events = std::move(*make_app_event_channel());
        k.app.conversation.switch_to(conversation_links(k.app), std::nullopt);
        k.app.conversation.start_work(
            conversation_links(k.app), WorkKind::AgentRun,
            [](WorkFinished&, const CancelToken& cancel) { cancel.wait(); });
        k.editor.set_text(std::string(line));
        k.press("enter");
        EXPECT_EQ(k.editor.text(), kept ? line : "");
        EXPECT_EQ(!k.app.conversation.has_queued(), kept);
        EXPECT_EQ(k.app.view.notice(),
                  kept ? "Commands run when the turn ends; ctrl+c stops it." : "Queued message");
        k.app.conversation.stop(conversation_links(k.app));
    }
}

}  // namespace
}  // namespace moxel
