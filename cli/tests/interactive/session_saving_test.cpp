// What the interactive mode saves, in a real terminal against the fake provider: the prompt of
// an overflow retry once, every message after a failed write, and private session files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cli/tests/interactive/interactive_fixture.h"

namespace moxel::testing {
namespace {

namespace fs = std::filesystem;

bool turn_over(const std::string& screen, const std::string& answer) {
    return screen.find(answer) != std::string::npos &&
           screen.find("thinking\u2026") == std::string::npos;
}

void run_turn(TmuxSession& term, const std::string& prompt, const std::string& answer) {
    submit(term, prompt);
    ASSERT_TRUE(term.wait_for([&](const std::string& s) { return turn_over(s, answer); }))
        << term.capture();
}

std::size_t user_messages_with(const Json& messages, const std::string& text) {
    std::size_t count = 0;
    for (const auto& message : messages)
        count += message["role"] == "user" && message["content"] == text;
    return count;
}

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

// The retry after a context overflow sends the prompt once, so does every later request, and the
// session records it once.
TEST(SessionSaving, TheOverflowRetrySendsAndSavesThePromptOnce) {
    InteractiveFixture f;
    ASSERT_NO_FATAL_FAILURE(record_two_exchanges_then_overflow(f));
    f.server.respond(sse_response(completion("THE SUMMARY")));
    f.server.respond(sse_response(completion("answer three")));
    f.server.respond(sse_response(completion("answer four")));

    auto term = f.open({"--continue"});
    ASSERT_TRUE(term->wait_for_text("answer two")) << term->capture();
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "question three", "answer three"));
    EXPECT_NE(term->capture().find("context overflow \u2014 compacted and retried"),
              std::string::npos);
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "question four", "answer four"));
    term->send_keys({"C-d"});
    EXPECT_EQ(term->wait_for_exit(), 0);

    ASSERT_EQ(f.server.requests().size(), 6u);
    EXPECT_EQ(user_messages_with(f.request_messages(4), "question three"), 1u)
        << to_json_text(f.request_messages(4));
    EXPECT_EQ(user_messages_with(f.request_messages(5), "question three"), 1u)
        << to_json_text(f.request_messages(5));
    const auto texts = user_message_texts(session_entries(f.session_files().at(0)));
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "question three"), 1) << texts.size();
}

// One failed write (the file moved away, then back) stops nothing: the screen says so, the next
// turn's save appends what was missing, in order, and quitting with messages unsaved says how
// many on stderr. New session files and their folders are private.
TEST(SessionSaving, AFailedWriteIsShownAndTheNextSaveCatchesUp) {
    InteractiveFixture f;
    for (const char* answer :
         {"answer one", "answer two", "answer three", "answer four", "answer five", "answer six"})
        f.server.respond(sse_response(completion(answer)));
    auto term = f.open_in_shell({});
    ASSERT_TRUE(term->wait_for_text("(auto)")) << term->capture();
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "one", "answer one"));
    const fs::path file = f.session_files().at(0);
    EXPECT_EQ(mode_of(file), fs::perms(0600));
    EXPECT_EQ(mode_of(file.parent_path()), fs::perms(0700));
    EXPECT_EQ(mode_of(f.config() / "sessions"), fs::perms(0700));

    const fs::path aside = f.home.path() / "aside.jsonl";
    fs::rename(file, aside);
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "two", "answer two"));
    ASSERT_TRUE(term->wait_for_text("failed to save session: ")) << term->capture();
    ASSERT_TRUE(term->wait_for_text("\u2717 2 unsaved")) << term->capture();
    // An export made now says what it lacks.
    submit(*term, "/export page.html");
    ASSERT_TRUE(term->wait_for_text("Exported session to page.html (2 unsaved messages missing)"))
        << term->capture();

    fs::rename(aside, file);
    // An export saves what is missing first.
    submit(*term, "/export copy.jsonl");
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("Exported session to copy.jsonl") != std::string::npos &&
               s.find("copy.jsonl (") == std::string::npos &&
               s.find("\u2717 2 unsaved") == std::string::npos;
    })) << term->capture();
    EXPECT_EQ(session_entries(f.project() / "copy.jsonl").size(), 4u);
    EXPECT_EQ(mode_of(f.project() / "copy.jsonl"), fs::perms(0600));
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "three", "answer three"));
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "four", "answer four"));
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "five", "answer five"));

    const auto entries = session_entries(file);
    ASSERT_EQ(entries.size(), 10u);
    EXPECT_EQ(user_message_texts(entries),
              (std::vector<std::string>{"one", "two", "three", "four", "five"}));
    std::set<std::string> ids;
    for (const auto& entry : entries) {
        if (!entry["parentId"].is_null()) {
            EXPECT_TRUE(ids.contains(entry["parentId"].get<std::string>())) << entry.dump();
        }
        ids.insert(entry["id"].get<std::string>());
    }

    fs::rename(file, aside);
    ASSERT_NO_FATAL_FAILURE(run_turn(*term, "six", "answer six"));
    ASSERT_TRUE(term->wait_for_text("\u2717 2 unsaved")) << term->capture();
    term->send_keys({"C-d"});
    ASSERT_TRUE(term->wait_for_text("PROMPT>")) << term->capture();
    EXPECT_NE(term->capture().find("moxel: 2 messages were not saved to "), std::string::npos)
        << term->capture();
}

}  // namespace
}  // namespace moxel::testing
