// The session commands, run on an app in this process (without a terminal).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/commands/slash_command.h"
#include "cli/src/modes/interactive/key_targets.h"
#include "cli/src/modes/interactive/operations/session_operations.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using testing::TempDir;

// A complete reply with one text block, ready to be appended to a session without any provider.
Message answer(std::string text) {
    AssistantMessage message;
    message.content.push_back(ContentBlock::text(text));
    message.provider = "fake";
    message.model = "fake-model";
    return message;
}

// Runs commands by direct calls and reads their effects from the app's view and the overlay. The
// folder is declared first, so it exists when the app is built from its path and is removed only
// after the app is gone. The key targets refer to the editor, overlay and completion members, so a
// picker opened by a command appears in the overlay that the test holds.
struct CommandFixture : ::testing::Test {
    TempDir folder;
    InteractiveApp app;
    Editor editor;
    OverlaySlot overlay;
    CompletionSlot completion;
    KeyTargets targets{editor, overlay, completion};

    explicit CommandFixture(bool no_session = false)
        : app(StartupFacts{
              .cwd = folder.path(), .config_folder = folder.path(), .no_session = no_session}) {
        auto channel = make_app_event_channel();
        app.events = std::move(*channel);
        // The event channel is set before the links are made from the app. The conversation starts
        // without a session file, so a test that needs one runs New or switches to one first.
        app.conversation.switch_to(conversation_links(app), std::nullopt);
    }

    void run(SlashCommand::Kind kind, std::optional<std::string> arg = std::nullopt) {
        // The command is built by hand, so these tests do not depend on how a typed line is
        // parsed.
        run_slash_command(app, targets, SlashCommand{kind, {}, std::move(arg)});
    }

    std::vector<std::string> notes() const {
        std::vector<std::string> texts;
        // Entries come in transcript order, so the last text is the newest note. Short notices are
        // kept apart and are read from the view instead.
        for (const auto& entry : app.view.transcript().entries()) texts.push_back(entry.text.str());
        return texts;
    }
};

TEST_F(CommandFixture, ForkListsUserMessagesNewestFirstAndSwitchesToTheFork) {
    SessionFile session = SessionFile::create(folder.path(), folder.path());
    ASSERT_TRUE(session.append_message(user_message_from_text("first  question\nwith lines")));
    ASSERT_TRUE(session.append_message(answer("one")));
    ASSERT_TRUE(session.append_message(user_message_from_text("   ")));  // blank: no fork point
    ASSERT_TRUE(session.append_message(answer("two")));
    // The append returns the new entry's id, which the picker must offer as this row's value and
    // which later marks the fork point.
    const std::string second = *session.append_message(user_message_from_text("second question"));
    ASSERT_TRUE(session.append_message(answer("three")));
    // Read before the session is moved into the app; afterwards the local object can no longer be
    // relied on for its path.
    const std::filesystem::path old_path = session.path();
    switch_session(app, std::move(session));
    EXPECT_EQ(app.conversation.messages().size(), 6u);

    run(SlashCommand::Kind::Fork);
    ASSERT_TRUE(overlay);
    const auto& selector = std::get<SelectorState>(*overlay);
    EXPECT_EQ(selector.kind, SelectorKind::ForkPoint);
    EXPECT_EQ(selector.title, "Fork from message");
    // Three user messages were recorded, but the blank one is left out, which leaves two. The
    // label below also shows that double spaces and line breaks become single spaces.
    ASSERT_EQ(selector.items.size(), 2u);
    EXPECT_EQ(selector.items[0].label, "second question");
    EXPECT_EQ(selector.items[0].value, second);
    EXPECT_EQ(selector.items[1].label, "first question with lines");

    // This ends the life of the selector that the reference above points to, so its checks have to
    // come before it. The fork is then made by a direct call, without choosing a row.
    overlay.reset();
    fork_session_at(app, second, "second question");
    ASSERT_TRUE(app.conversation.session());
    EXPECT_NE(app.conversation.session()->path(), old_path);
    ASSERT_TRUE(app.conversation.session()->parent_session());
    EXPECT_EQ(*app.conversation.session()->parent_session(), old_path.string());
    // The fork holds the path up to the chosen prompt; the conversation is reloaded from it, and
    // a save finds nothing that the fork lacks.
    EXPECT_EQ(app.conversation.messages().size(), 5u);
    ASSERT_TRUE(app.conversation.save_new_messages());
    // Of the six messages only "three", which follows the chosen prompt, is missing: the two
    // earlier exchanges and "second question" make five. Had the reload left them counted as
    // unsaved, the save would have written them twice.
    EXPECT_EQ(app.conversation.session()->entries().size(), 5u);
    EXPECT_TRUE(notes().back().starts_with("Forked session at: second question \u2192 "));
}

TEST_F(CommandFixture, CloneAfterNewHasNothingToClone) {
    run(SlashCommand::Kind::New);
    EXPECT_EQ(app.view.notice(), "new session");
    ASSERT_TRUE(app.conversation.session());
    run(SlashCommand::Kind::Clone);
    EXPECT_EQ(app.view.notice(), "nothing to clone yet");
    // New gives the conversation a session but puts nothing on disk, and the refused clone does
    // not create the folder either.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "sessions"));
}

struct NoSessionCommandFixture : CommandFixture {
    // TEST_F builds its fixture without arguments, so the flag needs a type of its own.
    NoSessionCommandFixture() : CommandFixture(true) {}
};

TEST_F(NoSessionCommandFixture, SessionCommandsSayWhy) {
    run(SlashCommand::Kind::New);
    EXPECT_FALSE(app.conversation.session());
    run(SlashCommand::Kind::Fork);
    EXPECT_EQ(app.view.notice(), "no messages to fork from");
    run(SlashCommand::Kind::Export);
    run(SlashCommand::Kind::Session);
    // The comparison covers the whole transcript: New and Fork added nothing to it, and only
    // Export and Session left entries.
    EXPECT_EQ(notes(),
              (std::vector<std::string>{
                  "no session to export (running with --no-session)",
                  "Session Info\nName: (no session \u2014 running with --no-session)\n"
                  "Messages\n  User: 0\n  Assistant: 0\n  Tool Calls: 0\n  Tool Results: 0",
              }));
    // "x" is no entry's id, yet the answer is about the session, so the lack of a session is
    // checked before the entry is looked up.
    fork_session_at(app, "x", "x");
    EXPECT_EQ(notes().back(), "no session to fork (running with --no-session)");
}

// An export replaces a link planted at its target instead of writing through it: the page is
// private, and so is a .jsonl copy, whatever the session file's mode.
TEST_F(CommandFixture, ExportReplacesAPlantedLink) {
    run(SlashCommand::Kind::New);
    ASSERT_TRUE(app.conversation.session());
    for (Message message : {Message(user_message_from_text("hello")), Message(answer("hi"))})
        ASSERT_TRUE(app.conversation.append(
            MessageEntry{app.conversation.session()->next_entry_base(), std::move(message)}));
    // The session file is opened to its group on purpose. A copy that took over its mode would
    // show 0640 instead of the wanted 0600.
    std::filesystem::permissions(app.conversation.session()->path(), std::filesystem::perms(0640));
    const std::filesystem::path victim = folder.path() / "victim.txt";
    std::ofstream(victim) << "untouched";
    // The status call follows links, so the mode says something about the target itself only once
    // the link is known to be gone, which is checked just before.
    const auto mode = [](const std::filesystem::path& path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
    };
    for (const auto& [name, wanted] : {std::pair{"page.html", std::filesystem::perms(0600)},
                                       std::pair{"copy.jsonl", std::filesystem::perms(0600)}}) {
        SCOPED_TRACE(name);
        const std::filesystem::path target = folder.path() / name;
        std::filesystem::create_symlink(victim, target);
        run(SlashCommand::Kind::Export, target.string());
        EXPECT_EQ(notes().back(), "Exported session to " + target.string());
        EXPECT_FALSE(std::filesystem::is_symlink(target));
        EXPECT_EQ(mode(target), wanted);
        EXPECT_GT(std::filesystem::file_size(target), 0u);
    }
    // Read after both exports, so a write through either link would show up here.
    std::ifstream file(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "untouched");
}

}  // namespace
}  // namespace moxel
