// How the app ends its work on the conversation, in this process with a provider of the test's
// own: what a thread of work that throws shows, and what the session keeps of a run stopped just
// after its answer arrived.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "cli/src/modes/interactive/app.h"
#include "cli/src/modes/interactive/operations/model_operations.h"
#include "cli/src/modes/interactive/operations/turn.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using testing::TempDir;

AssistantMessage answer_of(const Model& model, std::string text) {
    AssistantMessage message = new_assistant_output(model.api, model.provider, model.id);
    message.content.push_back(ContentBlock::text(std::move(text)));
    return message;
}

struct WorkFixture : ::testing::Test {
    TempDir folder;
    InteractiveApp app{StartupFacts{.cwd = folder.path(), .config_folder = folder.path()}};
    // What the provider does with each request.
    std::function<AssistantEventStream(const Model&, const StreamOptions&)> provider;

    WorkFixture() {
        app.events = std::move(*make_app_event_channel());
        AgentConfig config;
        config.model.id = "fake-model";
        config.model.provider = "fake";
        config.model.api = "fake-api";
        config.stream_fn = [this](Model model, StreamContext, StreamOptions options) {
            return provider(model, options);
        };
        const Model model = config.model;
        app.models = ModelChoice(std::move(config), model, {});
        app.conversation.switch_to(conversation_links(app),
                                   SessionFile::create(folder.path(), folder.path()));
    }

    // The main loop's part: every event applied, until the work has ended.
    void run_until_idle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (app.conversation.busy() && std::chrono::steady_clock::now() < deadline) {
            while (auto event = app.events.receiver.try_recv())
                apply_app_event(app, std::move(*event));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(app.conversation.busy());
    }

    std::vector<std::string> notes_of(EntryKind kind) const {
        std::vector<std::string> texts;
        for (const auto& entry : app.view.transcript().entries())
            if (entry.kind == kind) texts.push_back(entry.text.str());
        return texts;
    }

    // A provider that answers each request at once with the text.
    void answer_with(std::string text) {
        provider = [text](const Model& model, const StreamOptions&) {
            auto [sender, stream] = make_assistant_event_stream();
            sender.push(AssistantMessageEvent::done("stop", answer_of(model, text)));
            sender.close();
            return std::move(stream);
        };
    }

    // The entries of the session file, in file order: a message by its role, others by type.
    std::vector<std::string> kinds_on_disk() const {
        std::vector<std::string> kinds;
        auto session = SessionFile::open(app.conversation.session()->path());
        EXPECT_TRUE(session) << session.error();
        if (!session) return kinds;
        for (const auto& entry : session->entries()) {
            const auto* held = entry.as<MessageEntry>();
            if (!held)
                kinds.push_back(entry.as<ModelChangeEntry>() ? "model_change" : "other");
            else
                kinds.push_back(held->message.as_user()        ? "user"
                                : held->message.as_assistant() ? "assistant"
                                                               : "toolResult");
        }
        return kinds;
    }
};

// A provider that throws ends the run with the error as a note, not only in the log.
TEST_F(WorkFixture, WorkThatThrowsEndsWithItsErrorAsANote) {
    provider = [](const Model&, const StreamOptions&) -> AssistantEventStream {
        throw std::runtime_error("the provider broke");
    };
    start_turn(app, "hello");
    ASSERT_NO_FATAL_FAILURE(run_until_idle());
    EXPECT_EQ(notes_of(EntryKind::Error),
              std::vector<std::string>{"agent run failed: the provider broke"});
}

// An answer that arrived whole while the run was being stopped is kept where the run stopped:
// the file holds it after its prompt, and the next prompt follows it.
TEST_F(WorkFixture, AWholeAnswerStoppedJustAfterItArrivedIsKept) {
    provider = [](const Model& model, const StreamOptions& options) {
        auto [sender, stream] = make_assistant_event_stream();
        // The stop comes in the moment between the answer's end and the run's next look.
        options.abort.cancel();
        sender.push(AssistantMessageEvent::done("stop", answer_of(model, "whole answer")));
        sender.close();
        return std::move(stream);
    };
    start_turn(app, "first");
    ASSERT_NO_FATAL_FAILURE(run_until_idle());
    EXPECT_EQ(kinds_on_disk(), (std::vector<std::string>{"user", "assistant"}));

    answer_with("second answer");
    start_turn(app, "second");
    ASSERT_NO_FATAL_FAILURE(run_until_idle());
    EXPECT_EQ(kinds_on_disk(),
              (std::vector<std::string>{"user", "assistant", "user", "assistant"}));
    EXPECT_EQ(app.conversation.messages().size(), 4u);
    EXPECT_EQ(app.conversation.unsaved_count(), 0u);
}

// A new session whose first write fails lacks the prompt too (it waited in memory): both count.
// A model change meanwhile keeps the count, and its entry waits for the messages it followed.
TEST_F(WorkFixture, WhatTheDiskLacksIsCountedAndAnEntryMadeMeanwhileWaitsForIt) {
    // The sessions' folder cannot be made while a file has its parent's name.
    const std::filesystem::path blocked = folder.path() / "blocked";
    std::ofstream(blocked) << "in the way";
    app.conversation.switch_to(conversation_links(app),
                               SessionFile::create(blocked, folder.path()));
    answer_with("first answer");
    start_turn(app, "first");
    ASSERT_NO_FATAL_FAILURE(run_until_idle());
    EXPECT_EQ(app.conversation.unsaved_count(), 2u);
    ASSERT_EQ(notes_of(EntryKind::Error).size(), 1u);

    switch_model(app, app.models.model(), app.models.thinking_level());
    EXPECT_EQ(app.conversation.unsaved_count(), 2u);
    EXPECT_EQ(notes_of(EntryKind::Error).size(), 1u);  // the same trouble, told once

    std::filesystem::remove(blocked);
    answer_with("second answer");
    start_turn(app, "second");
    ASSERT_NO_FATAL_FAILURE(run_until_idle());
    EXPECT_EQ(app.conversation.unsaved_count(), 0u);
    EXPECT_EQ(kinds_on_disk(),
              (std::vector<std::string>{"user", "assistant", "model_change", "user", "assistant"}));
}

}  // namespace
}  // namespace moxel
