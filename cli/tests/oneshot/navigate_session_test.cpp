/*
 * Moves the leaf of a four-message session to other entries and checks what is written, printed
 * and returned. navigate() clears the output, then passes on a chooser; the chooser yields a
 * summarizer, which gets the messages of the branch left behind. Two records in the fixture keep
 * these steps apart: `chosen` counts the first, `summarized` holds what the second received. A
 * refused or failed move must leave the session file as it was.
 */
#include "cli/src/oneshot/navigate_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "cli/tests/oneshot/session_flags_fixture.h"
#include "cli/tests/print_fixture.h"
#include "compaction/src/summaries.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/scoped_env.h"

namespace moxel {
namespace {

using testing::assistant_text;
using testing::read_text_file;
using testing::SessionFlagsTest;
using testing::user_text;

// u1 -> a1 -> u2 -> a2, the leaf at a2.
class NavigateTest : public SessionFlagsTest {
  protected:
    NavigateTest() {
        u1 = session.append_message(user_text("q1")).value();
        a1 = session.append_message(assistant_text("a1")).value();
        u2 = session.append_message(user_text("q2")).value();
        a2 = session.append_message(assistant_text("a2")).value();
    }

    // A chooser whose summarizer records what it was given and answers `answer`.
    SummarizerChooser summarizer(Result<std::string> answer) {
        // The answer is copied into both closures, since the chooser outlives this call. Counting
        // here and recording below lets a test show that a summarizer was chosen but never used.
        return [this, answer] {
            ++chosen;
            return Result<BranchSummarizer>([this, answer](const std::vector<Message>& messages) {
                for (const auto& message : messages)
                    summarized.push_back(testing::first_text(message));
                return answer;
            });
        };
    }
    int navigate(std::string_view target, const SummarizerChooser& choose) {
        output = {};
        return navigate_with_branch_summary(session, short_session_id(session.id()), target, choose,
                                            output);
    }
    std::string file() const { return read_text_file(session.path()); }

    // Initialised before the constructor body, which appends to it, and after the base class,
    // whose temporary folder config() and project() point into.
    SessionFile session = SessionFile::create(config(), project());
    std::string u1, a1, u2, a2;
    int chosen = 0;
    std::vector<std::string> summarized;
};

TEST_F(NavigateTest, SummarizesTheAbandonedBranchAndRecordsIt) {
    ASSERT_EQ(navigate(a1, summarizer("S")), 0);
    // Going from a2 back to a1 leaves u2 and a2 behind, so their texts are summarized, oldest
    // first. The new context has three messages: q1, a1 and the summary.
    EXPECT_EQ(summarized, (std::vector<std::string>{"q2", "a2"}));
    EXPECT_EQ(output.out, "moxel: navigated session " + short_session_id(session.id()) + " to " +
                              a1 + " (context: 3 messages)\n");
    EXPECT_EQ(output.err, "");

    auto reopened = SessionFile::open(session.path());
    ASSERT_TRUE(reopened);
    const auto& entries = reopened->entries();
    ASSERT_EQ(entries.size(), 6u);
    const auto* leaf = entries[4].as<LeafEntry>();
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->target_id, a1);
    // The move hangs from the old leaf a2, while the summary hangs from the target a1 and becomes
    // the new leaf, so the next message will follow the summary.
    EXPECT_EQ(leaf->base.parent_id, a2);
    const auto* summary = entries[5].as<BranchSummaryEntry>();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->from_id, a2);
    EXPECT_EQ(summary->summary, "S");
    EXPECT_EQ(summary->base.parent_id, a1);
    EXPECT_EQ(reopened->leaf(), summary->base.id);
}

TEST_F(NavigateTest, BranchWithoutMessagesMovesTheLeafWithoutAsking) {
    // The abandoned part below a1 is a model change and a label only.
    ASSERT_TRUE(session.navigate_to(a1));
    ASSERT_TRUE(session.append_model_change("p", "m"));
    ASSERT_TRUE(session.append_entry(LabelEntry{session.next_entry_base(), a1, "x"}));
    // Taken after the set-up, because navigate_to() itself appends a leaf entry.
    const std::size_t before = session.entries().size();

    ASSERT_EQ(navigate(a2, summarizer("unused")), 0);
    // The chooser is still asked once, but its summarizer is not called and the only entry added
    // is the move to a2.
    EXPECT_EQ(chosen, 1);
    EXPECT_TRUE(summarized.empty());
    ASSERT_EQ(session.entries().size(), before + 1);
    EXPECT_EQ(session.entries().back().as<LeafEntry>()->target_id, a2);
    EXPECT_EQ(output.out, "moxel: navigated session " + short_session_id(session.id()) + " to " +
                              a2 + " (context: 4 messages)\n");
}

TEST_F(NavigateTest, AContextOfOneMessageIsCountedInTheSingular) {
    // An empty summary records no entry: the context is the first question alone.
    ASSERT_EQ(navigate(u1, summarizer("")), 0);
    EXPECT_EQ(output.out, "moxel: navigated session " + short_session_id(session.id()) + " to " +
                              u1 + " (context: 1 message)\n");
}

TEST_F(NavigateTest, AbandonedBranchIsTheLeafPathBelowTheSharedEntry) {
    // A second branch grows from a1: the path to a3 is u1, a1, u3, a3 and that to a2 is u1, a1,
    // u2, a2, so a1 is the last entry both share.
    ASSERT_TRUE(session.navigate_to(a1));
    const std::string u3 = session.append_message(user_text("q3")).value();
    const std::string a3 = session.append_message(assistant_text("a3")).value();
    // From a3 over to a2: what lies below a1 on the leaf's path, root first.
    EXPECT_EQ(abandoned_branch_ids(session, a3, a2), (std::vector<std::string>{u3, a3}));
    // Down from an ancestor nothing is abandoned; with no shared entry everything is.
    EXPECT_TRUE(abandoned_branch_ids(session, a1, u3).empty());
    // A leaf entry without a target clears the leaf, so the model change after it starts a second
    // root that shares nothing with a2.
    ASSERT_TRUE(session.append_entry(LeafEntry{session.next_entry_base(), std::nullopt}));
    const std::string root2 = session.append_model_change("p", "m").value();
    EXPECT_EQ(abandoned_branch_ids(session, a2, root2), (std::vector<std::string>{u1, a1, u2, a2}));
}

TEST_F(NavigateTest, RefusalsAndFailuresLeaveTheFileAlone) {
    const std::string unchanged = file();
    struct Case {
        std::string target;
        SummarizerChooser choose;
        std::string err;
        int chosen;
    };
    // The first two are refused before a summarizer is asked for. The third chooser fails by
    // itself and does not count, hence 0; in the fourth the chooser succeeds and the summarizer
    // fails, hence 1. The unchanged file there shows that the move is not written until the
    // summary is in hand.
    const Case cases[] = {
        {"nope", summarizer("S"), "moxel: no entry 'nope' in this session\n", 0},
        {a2, summarizer("S"), "moxel: leaf is already at '" + a2 + "'\n", 0},
        {a1, [] { return Result<BranchSummarizer>(fail("no model matches 'x'")); },
         "moxel: no model matches 'x'\n", 0},
        {a1, summarizer(fail("rate limited")), "moxel: navigate failed: rate limited\n", 1},
    };
    for (const auto& c : cases) {
        chosen = 0;
        EXPECT_EQ(navigate(c.target, c.choose), 1) << c.target;
        EXPECT_EQ(output.err, c.err);
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(chosen, c.chosen) << c.err;
        EXPECT_EQ(file(), unchanged);
    }

    // Kept for the end because it changes the file: the session now has no current leaf, which is
    // refused although a1 exists.
    ASSERT_TRUE(session.append_entry(LeafEntry{session.next_entry_base(), std::nullopt}));
    EXPECT_EQ(navigate(a1, summarizer("S")), 1);
    EXPECT_EQ(output.err, "moxel: session has no leaf to navigate from\n");
}

// Resolving a model builds the process's one model catalog, which other tests fill with models of
// their own first: these run in a child process of their own.
TEST_F(NavigateTest, ChosenModelIsResolvedAndAsksWithTheStoredCredentials) {
    // This style starts the test binary anew for the child, which runs this test up to the death
    // statement, so the catalog is built there from nothing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto navigate_and_exit = [this](const char* provider) {
        testing::ScopedEnv env;
        // Keys set on the machine would otherwise be found and the request would get further.
        env.unset("ANTHROPIC_API_KEY").unset("ANTHROPIC_OAUTH_TOKEN");
        CliArgs args;
        args.provider = provider;
        args.navigate = a1;
        const std::string unchanged = file();
        const int code = navigate_flag(args, places(), output);
        std::fputs(output.err.c_str(), stderr);
        std::fflush(stderr);
        // A failed expectation in the child would not reach the parent, so the checks are folded
        // into the exit code: 3 when all hold, 4 otherwise. The parent matches the message on
        // stderr.
        std::_Exit(code == 1 && output.out.empty() && file() == unchanged ? 3 : 4);
    };
    // No usable credentials: the summary request fails before anything is sent.
    EXPECT_EXIT(navigate_and_exit("anthropic"), ::testing::ExitedWithCode(3),
                "^moxel: navigate failed: no API key for provider 'anthropic'\n$");
    // A model that cannot be resolved is reported as it is.
    EXPECT_EXIT(navigate_and_exit("no-such-provider"), ::testing::ExitedWithCode(3),
                "^moxel: no default model for provider 'no-such-provider'\n$");
}

TEST_F(NavigateTest, SummaryComesFromTheModelsAnswer) {
    testing::FakeHttpServer server;
    server.respond(testing::sse_response(testing::completion("## Goal\nexplore")));
    Model model;
    model.id = "fake-model";
    model.name = "fake-model";
    model.api = "openai-completions";
    model.provider = "fake";
    model.base_url = server.url() + "/v1";
    model.max_tokens = 8192;
    const SummarizerChooser choose = [&] {
        return Result<BranchSummarizer>([&](const std::vector<Message>& messages) {
            return summarize_branch(model, std::string("key"), messages, std::nullopt);
        });
    };
    ASSERT_EQ(navigate(a1, choose), 0) << output.err;

    ASSERT_EQ(server.requests().size(), 1u);
    const std::string body = server.requests()[0].body;
    // The body is JSON, so the line breaks between messages appear as a backslash and an n.
    EXPECT_NE(body.find("[User]: q2\\n\\n[Assistant]: a2"), std::string::npos) << body;
    EXPECT_NE(body.find("Create a structured summary of this conversation branch"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("2048"), std::string::npos) << body;
    const auto* summary = session.entries().back().as<BranchSummaryEntry>();
    ASSERT_TRUE(summary);
    // What is stored is the model's answer behind a fixed introduction.
    EXPECT_EQ(summary->summary,
              "The user explored a different conversation branch before returning here.\n"
              "Summary of that exploration:\n\n## Goal\nexplore");
}

}  // namespace
}  // namespace moxel
