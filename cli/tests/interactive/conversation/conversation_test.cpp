// The orders the conversation keeps between its session file, its agent and the work running on
// them, in this process against a provider that answers only when stopped.
#include "cli/src/modes/interactive/conversation/conversation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/testing/temp_dir.h"
#include "session/src/session_entry.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

Message said(std::string text) { return user_message_from_text(text); }

Message answered(std::string text) {
    AssistantMessage message;
    message.content.push_back(ContentBlock::text(std::move(text)));
    message.provider = "fake";
    message.model = "fake-model";
    return message;
}

std::string text_of(const SessionEntry& entry) {
    const auto* held = entry.as<MessageEntry>();
    if (!held) return "";
    if (const auto* user = held->message.as_user()) return join_text_blocks(user->content);
    if (const auto* assistant = held->message.as_assistant())
        return join_text_blocks(assistant->content);
    return "";
}

struct ConversationFixture : ::testing::Test {
    TempDir folder;
    // A request that waits until the run is stopped, then ends as aborted.
    std::mutex stalled_mutex;  // guards stalled
    std::vector<std::shared_ptr<void>> stalled;
    AgentConfig config;
    AppEventChannel events = std::move(*make_app_event_channel());
    std::vector<AppEvent> applied;
    ConversationLinks links{config, events,
                            [this](AppEvent event) { applied.push_back(std::move(event)); }};
    Conversation conversation;

    ConversationFixture() {
        config.model.id = "fake-model";
        config.model.provider = "fake";
        config.model.api = "fake-api";
        config.stream_fn = [this](Model model, StreamContext, StreamOptions options) {
            auto [sender, stream] = make_assistant_event_stream();
            auto shared = std::make_shared<AssistantEventSender>(std::move(sender));
            auto registration = std::make_shared<CancelToken::Registration>(
                options.abort.on_cancel([shared, model] {
                    emit_stream_error(*shared,
                                      new_assistant_output(model.api, model.provider, model.id),
                                      "aborted", "aborted");
                    shared->close();
                }));
            std::lock_guard lock(stalled_mutex);
            stalled.push_back(registration);
            return std::move(stream);
        };
    }

    // A session on disk holding the exchanges, "q1"/"a1", "q2"/"a2", ...
    SessionFile recorded(int exchanges) {
        SessionFile session = SessionFile::create(folder.path(), folder.path());
        for (int i = 1; i <= exchanges; ++i) {
            EXPECT_TRUE(session.append_message(said("q" + std::to_string(i))));
            EXPECT_TRUE(session.append_message(answered("a" + std::to_string(i))));
        }
        return session;
    }

    std::vector<SessionEntry> on_disk(const fs::path& path) {
        auto session = SessionFile::open(path);
        EXPECT_TRUE(session) << session.error();
        return session ? session->entries() : std::vector<SessionEntry>{};
    }
};

TEST_F(ConversationFixture, StoppingForAnotherSessionSavesTheRunIntoItsOwnSession) {
    SessionFile first = recorded(1);
    const fs::path first_path = first.path();
    conversation.switch_to(links, std::move(first));
    conversation.add_user_message("late question");
    conversation.start_run(links);
    ASSERT_TRUE(conversation.busy());

    conversation.switch_to(links, recorded(0));
    EXPECT_FALSE(conversation.busy());
    const auto entries = on_disk(first_path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(text_of(entries[2]), "late question");
    EXPECT_TRUE(conversation.session()->entries().empty());
    // The new session's count starts at nothing: its first save holds only what came after.
    conversation.add_user_message("next");
    ASSERT_TRUE(conversation.save_new_messages());
    ASSERT_EQ(conversation.session()->entries().size(), 1u);
    EXPECT_EQ(text_of(conversation.session()->entries()[0]), "next");
}

// A failed append counts nothing as saved; the next save appends what is missing, in order, each
// entry's parent the one before it.
TEST_F(ConversationFixture, AFailedAppendKeepsTheCountAndTheNextSaveCatchesUp) {
    SessionFile session = recorded(1);
    const fs::path path = session.path();
    conversation.switch_to(links, std::move(session));
    const fs::path aside = folder.path() / "aside.jsonl";
    fs::rename(path, aside);

    conversation.add_user_message("one");
    const Status failed = conversation.save_new_messages();
    ASSERT_FALSE(failed);
    EXPECT_EQ(conversation.unsaved_count(), 1u);
    EXPECT_EQ(conversation.take_save_failure(), failed.error());

    fs::rename(aside, path);
    conversation.add_user_message("two");
    ASSERT_TRUE(conversation.save_new_messages());
    EXPECT_EQ(conversation.unsaved_count(), 0u);
    const auto entries = on_disk(path);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(text_of(entries[2]), "one");
    EXPECT_EQ(text_of(entries[3]), "two");
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].base().parent_id, entries[i - 1].id());
}

// A navigation that cannot be made stops nothing and moves nothing.
TEST_F(ConversationFixture, AFailedNavigationChangesNothingRunningWorkIncluded) {
    SessionFile session = recorded(2);
    const std::string first_answer = session.entries()[1].id();
    conversation.switch_to(links, std::move(session));
    conversation.add_user_message("running");
    conversation.start_run(links);  // the prompt is saved as the run starts
    const std::optional<std::string> leaf = conversation.session()->leaf();

    auto moved = conversation.navigate(links, "nope");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "entry nope not found");
    EXPECT_TRUE(conversation.busy());
    EXPECT_EQ(conversation.session()->leaf(), leaf);

    // A real entry: the run is stopped and saved first, then the leaf moves.
    ASSERT_TRUE(conversation.navigate(links, first_answer));
    EXPECT_FALSE(conversation.busy());
    EXPECT_EQ(conversation.session()->leaf(), first_answer);
    EXPECT_EQ(conversation.messages().size(), 2u);
}

}  // namespace
}  // namespace moxel
