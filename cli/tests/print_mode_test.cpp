#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "ai/src/message_json.h"
#include "ai/src/message_read.h"
#include "cli/tests/print_fixture.h"
#include "platform/src/fs.h"
#include "platform/src/json.h"

namespace moxel {
namespace {

using testing::completion;
using testing::PrintFixture;
using testing::session_entries;
using testing::tool_call;

TEST(PrintMode, AnswersAndRecordsTheSession) {
    PrintFixture f;
    f.server.respond(testing::sse_response(completion("Hi there")));
    auto run = f.run({"-p", "hello", "world"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Hi there\n");
    EXPECT_EQ(run.exit_code, 0);
    auto request = f.server.requests().at(0);
    EXPECT_EQ(request.header("authorization"), "Bearer test-key");
    auto body = parse_json(request.body);
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["messages"].back()["content"], "hello world");
    auto files = f.session_files();
    ASSERT_EQ(files.size(), 1u);
    auto text = read_file(files[0]);
    EXPECT_NE(text->find("Hi there"), std::string::npos);
}

TEST(PrintMode, ASettingsWarningIsWrittenOnce) {
    PrintFixture f;
    f.home.write("config/settings.json", R"({"theme": 7})");
    f.server.respond(testing::sse_response(completion("Hi")));
    auto run = f.run({"-p", "hello"});
    EXPECT_EQ(run.err, "moxel: ignoring invalid setting 'theme' in " +
                           (f.config() / "settings.json").string() + "\n");
    EXPECT_EQ(run.exit_code, 0);
}

TEST(PrintMode, JsonModeNoInputErrorsAndNoSession) {
    PrintFixture f;
    f.server.respond(testing::sse_response(completion("ok")));
    auto json = f.run({"--mode", "json", "--no-session", "hi"});
    EXPECT_EQ(json.exit_code, 0);
    auto first_line = json.out.substr(0, json.out.find('\n'));
    auto header = parse_json(first_line);
    ASSERT_TRUE(header) << json.out;
    EXPECT_EQ((*header)["type"], "session");
    EXPECT_EQ((*header)["provider"], "fake");
    EXPECT_EQ((*header)["model"], "fake-model");
    EXPECT_NE(json.out.find(R"({"type":"agent_end")"), std::string::npos);
    EXPECT_TRUE(f.session_files().empty());

    f.server.respond(testing::sse_response(completion("piped")));
    auto piped = f.run({"-p"}, std::string("from stdin \n\n"));
    EXPECT_EQ(piped.out, "piped\n");
    EXPECT_EQ((*parse_json(f.server.requests().back().body))["messages"].back()["content"],
              "from stdin");

    auto blank = f.run({"-p"}, std::string("  \n"));
    EXPECT_EQ(blank.exit_code, 2);
    auto empty = f.run({"-p"});
    EXPECT_EQ(empty.exit_code, 2);
    EXPECT_EQ(empty.err, "moxel: no input message (use -p \"...\" or pipe via stdin)\n");

    f.server.respond({.status = 500, .headers = {}, .body = "boom"});
    auto failed = f.run({"-p", "hi"});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(failed.err, "moxel: HTTP 500 Internal Server Error: boom\n");

    auto unknown = f.run({"-p", "--model", "nothing-like-it", "hi"});
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err, "moxel: model 'nothing-like-it' not found for provider 'fake'\n");
}

// A JSON line carries no C1 control as it is (U+009B acts as CSI on some terminals): they are
// escaped, and the line still reads back to the same text.
TEST(PrintMode, JsonModeEscapesC1Controls) {
    PrintFixture f;
    const std::string answer =
        "a\xc2\x9b"
        "2J b\xc2\x85 c\xc2\xa0"
        "d";
    f.server.respond(testing::sse_response(completion(answer)));
    auto json = f.run({"--mode", "json", "--no-session", "hi"});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(json.out.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(json.out.find("\xc2\x85"), std::string::npos);
    EXPECT_NE(json.out.find(R"(a\u009b2J b\u0085 c)"
                            "\xc2\xa0"
                            "d"),
              std::string::npos)
        << json.out;
    const std::string last = json.out.substr(json.out.rfind('\n', json.out.size() - 2) + 1);
    const auto end = parse_json(last);
    ASSERT_TRUE(end) << last;
    EXPECT_EQ((*end)["messages"].back()["content"][0]["text"], answer);
}

// Each message_update line carries the partial message twice. Over a long answer of thinking,
// text and tool-call deltas, with every kind of character, both copies in every line are the
// message as a fresh writing of what they hold gives it, byte for byte.
TEST(PrintMode, JsonModeUpdateLinesCarryTheWholePartialMessage) {
    PrintFixture f;
    std::string body;
    auto chunk = [&](const Json& delta) {
        Json data{{"choices", Json::array({Json{{"index", 0}, {"delta", delta}}})}};
        body += "data: " + to_json_text(data) + "\n\n";
    };
    const char* pieces[] = {"word ", "\xc3\xa9\n", "\"q\" \\", "\t\x01\x7f",
                            "\xe6\x97\xa5 \xf0\x9f\x98\x80"};
    for (int i = 0; i < 60; ++i) chunk(Json{{"reasoning_content", pieces[i % 5]}});
    for (int i = 0; i < 60; ++i) {
        chunk(Json{{"content", pieces[(i + 2) % 5]}});
        if (i % 20 == 0) chunk(Json{{"reasoning_content", pieces[i % 5]}});
    }
    chunk(Json{{"tool_calls",
                Json::array({Json{{"index", 0},
                                  {"id", "call_1"},
                                  {"type", "function"},
                                  {"function", Json{{"name", "read"}, {"arguments", ""}}}}})}});
    const std::string arguments = R"({"path":"nope \u00e9\n.txt","limit":2.50,"x":[1,null,true]})";
    for (std::size_t at = 0; at < arguments.size(); at += 3)
        chunk(Json{
            {"tool_calls",
             Json::array({Json{{"index", 0},
                               {"function", Json{{"arguments", arguments.substr(at, 3)}}}}})}});
    body += "data: " +
            to_json_text(Json{{"choices", Json::array({Json{{"index", 0},
                                                            {"delta", Json::object()},
                                                            {"finish_reason", "tool_calls"}}})}}) +
            "\n\ndata: [DONE]\n\n";
    f.server.respond(testing::sse_response(body));
    f.server.respond(testing::sse_response(completion("done")));
    auto run = f.run({"--mode", "json", "--no-session", "go"});
    EXPECT_EQ(run.exit_code, 0) << run.err;

    const std::string_view head = R"({"type":"message_update","message":)";
    std::size_t updates = 0;
    for (std::size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string_view line = std::string_view(run.out).substr(start, end - start);
        if (!line.starts_with(head)) continue;
        ++updates;
        // Quotes inside strings are escaped, so these keys are found only where they are keys.
        const std::size_t event_at = line.rfind(R"(,"assistantMessageEvent":)");
        const std::size_t partial_at = line.rfind(R"(,"partial":)") + 11;
        ASSERT_NE(event_at, std::string::npos) << line;
        const std::string_view message = line.substr(head.size(), event_at - head.size());
        EXPECT_EQ(line.substr(partial_at, line.size() - 2 - partial_at), message);
        auto parsed = parse_json(message);
        ASSERT_TRUE(parsed) << message;
        Json tagged{{"role", "assistant"}};
        for (const auto& [key, value] : parsed->items()) tagged[key] = value;
        auto read = deserialize_tagged(tagged);
        ASSERT_TRUE(read) << read.error();
        std::string whole;
        serialize_assistant_bare(*read->as_assistant(), whole);
        EXPECT_EQ(message, whole);
    }
    EXPECT_GT(updates, 100u);
}

// A 200 that carries a web page instead of the event stream says so, with what came.
TEST(PrintMode, AnAnswerThatIsNotAnEventStreamIsShown) {
    PrintFixture f;
    f.server.respond({.headers = {{"content-type", "text/html"}},
                      .body = "<html>\n<body>Please \x1b]0;log in</body></html>\n"});
    auto run = f.run({"-p", "hi"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "moxel: expected an event stream, got text/html beginning "
              "\"<html> <body>Please ]0;log in</body></html>\"\n");
}

// Log lines (an MCP server that fails to start warns) carry no colour codes off a terminal.
TEST(PrintMode, LogLinesOnStderrThatIsNotATerminalAreNotColoured) {
    PrintFixture f;
    f.home.write("config/settings.json",
                 R"({"mcpServers": {"broken": {"command": "/nonexistent/mcp-server"}}})");
    f.server.respond(testing::sse_response(completion("Hi")));
    auto run = f.run({"-p", "hello"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.err.find("MCP server failed to start; skipping"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
}

TEST(PrintMode, ToolRoundAndAtFiles) {
    PrintFixture f;
    std::ofstream(f.project() / "notes.txt") << "remember this";
    f.server.respond(testing::sse_response(tool_call("bash", Json{{"command", "echo hi"}})));
    f.server.respond(testing::sse_response(completion("done")));
    auto run = f.run({"-p", "@notes.txt", "@missing.txt", "run it"});
    EXPECT_EQ(run.out, "done\n");
    EXPECT_EQ(run.exit_code, 0);
    auto first = parse_json(f.server.requests().at(0).body);
    EXPECT_EQ((*first)["messages"].back()["content"],
              "run it\n\nContents of notes.txt:\nremember this");
    auto second = parse_json(f.server.requests().at(1).body);
    const Json& result = (*second)["messages"].back();
    EXPECT_EQ(result["role"], "tool");
    EXPECT_EQ(result["content"], "hi\n");
    auto text = read_file(f.session_files().at(0));
    EXPECT_NE(text->find("\"toolResult\""), std::string::npos);
}

// The run's home is a folder of the fixture: were a spelling let through, the files it holds
// would be gone, and the model would be told nothing but "(no output)".
TEST(PrintMode, BashRefusesToDeleteTheHomeFolderInItsCommonSpellings) {
    PrintFixture f;
    const std::string commands[] = {"rm -rf \"$HOME\"", "rm -rf ${HOME}", "rm -rf $HOME/",
                                    "rm -r -f ~"};
    std::vector<std::pair<std::string, Json>> calls;
    for (const std::string& command : commands)
        calls.emplace_back("bash", Json{{"command", command}});
    f.server.respond(testing::sse_response(testing::tool_calls(calls)));
    f.server.respond(testing::sse_response(completion("done")));
    const auto run = f.run({"-p", "clean up"});
    EXPECT_EQ(run.out, "done\n");
    EXPECT_TRUE(std::filesystem::exists(f.config() / "models.json"));
    const Json messages = f.request_messages(1);
    ASSERT_GE(messages.size(), std::size(commands));
    for (std::size_t i = 0; i < std::size(commands); ++i)
        EXPECT_EQ(messages[messages.size() - std::size(commands) + i]["content"],
                  "Tool 'bash' blocked: recursive force-delete of a critical path")
            << commands[i];
}

TEST(PrintMode, PromptFromWordsStdinFilesAndTemplates) {
    PrintFixture f;
    std::ofstream(f.project() / "a.txt") << "first file\n";
    std::ofstream(f.project() / "b.txt") << "second file";
    std::filesystem::create_directories(f.project() / "folder");
    std::filesystem::create_directories(f.project() / ".moxel" / "prompts");
    std::ofstream(f.project() / ".moxel" / "prompts" / "greet.md") << "Say hello to $1.";
    struct Row {
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::string prompt;
    };
    const std::vector<Row> rows = {
        {{"-p", "use", "words"}, "not this", "use words"},
        {{"@a.txt"}, std::nullopt, "Contents of a.txt:\nfirst file\n"},
        {{"@a.txt", "@b.txt", "both"},
         std::nullopt,
         "both\n\nContents of a.txt:\nfirst file\n\n\nContents of b.txt:\nsecond file"},
        {{"@folder", "@a.txt"}, "piped", "piped\n\nContents of a.txt:\nfirst file\n"},
        {{"/greet", "Bob"}, std::nullopt, "Say hello to Bob."},
        {{"/greet", "Bob", "@b.txt"},
         std::nullopt,
         "Say hello to Bob.\n\nContents of b.txt:\nsecond file"},
        {{"--no-prompt-templates", "/greet", "Bob"}, std::nullopt, "/greet Bob"},
        {{}, "/greet Bob", "/greet Bob"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        f.server.respond(testing::sse_response(completion("ok")));
        std::vector<std::string> args{"--no-session"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        auto run = f.run(args, row.input);
        EXPECT_EQ(run.exit_code, 0) << i << ": " << run.err;
        EXPECT_EQ(f.request_messages(i).back()["content"], row.prompt) << i;
    }
}

// Only UTF-8 text is pasted into the prompt; every other @file is left out with a line that names
// it (an image is text to nobody, and a binary would be billed as thousands of characters).
TEST(PrintMode, AtFilesThatAreNotTextAreSkippedWithAWarning) {
    PrintFixture f;
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29);
    struct Row {
        std::string file;
        std::optional<std::string> content;  // nothing: no such file
        std::string warning;                 // "" when the file is pasted
    };
    const std::vector<Row> rows = {
        {"notes.txt", "caf\xc3\xa9 GIF89a", ""},
        {"latin1.txt", "caf\xe9", "moxel: skipping @latin1.txt: not UTF-8 text\n"},
        {"blob.bin", std::string("ELF\0\0\0\x01ok", 9),
         "moxel: skipping @blob.bin: not UTF-8 text\n"},
        {"pic.png", png, "moxel: skipping @pic.png: an image (image/png), not text\n"},
        {"missing.txt", std::nullopt, "moxel: skipping @missing.txt: No such file or directory\n"},
    };
    std::vector<std::string> args{"--no-session", "-p"};
    std::string warnings;
    for (const Row& row : rows) {
        if (row.content) std::ofstream(f.project() / row.file, std::ios::binary) << *row.content;
        args.push_back("@" + row.file);
        warnings += row.warning;
    }
    args.push_back("Describe");
    f.server.respond(testing::sse_response(completion("ok")));
    auto run = f.run(args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, warnings);
    EXPECT_EQ(f.request_messages(0).back()["content"],
              "Describe\n\nContents of notes.txt:\ncaf\xc3\xa9 GIF89a");

    // Nothing but skipped files is no input.
    auto nothing = f.run({"--no-session", "-p", "@blob.bin"});
    EXPECT_EQ(nothing.exit_code, 2);
    EXPECT_EQ(nothing.err,
              "moxel: skipping @blob.bin: not UTF-8 text\nmoxel: no input message (use -p \"...\" "
              "or pipe via stdin)\n");
}

// Without a terminal on stdin "text" runs print mode; mode words are case-sensitive, and a word
// that is no mode is a usage error rather than another output form.
TEST(PrintMode, ModeChoiceWithoutATerminal) {
    PrintFixture f;
    f.server.respond(testing::sse_response(completion("ok")));
    auto text = f.run({"--no-session", "--mode", "text", "hi"});
    EXPECT_EQ(text.out, "ok\n");
    EXPECT_EQ(text.exit_code, 0);
    for (const char* mode : {"interactive", "RPC", "JSON"}) {
        SCOPED_TRACE(mode);
        auto run = f.run({"--no-session", "--mode", mode, "hi"});
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.exit_code, 2);
    }
    EXPECT_EQ(f.server.requests().size(), 1u);
}

// Two runs of one session, "question one" and "question two", answered in turn.
void two_earlier_runs(PrintFixture& f) {
    f.server.respond(testing::sse_response(completion("answer one")));
    ASSERT_EQ(f.run({"-p", "question one"}).exit_code, 0);
    f.server.respond(testing::sse_response(completion("answer two")));
    ASSERT_EQ(f.run({"--continue", "-p", "question two"}).exit_code, 0);
}

// A run of "question three" whose first request gets `overflow`, then the summary request and the
// retry: it says it compacted and retried, and answers.
void run_through_an_overflow(PrintFixture& f, testing::FakeResponse overflow) {
    f.server.respond(std::move(overflow));
    f.server.respond(testing::sse_response(completion("THE SUMMARY")));
    f.server.respond(testing::sse_response(completion("answer three")));
    auto run = f.run({"--continue", "-p", "question three"});
    EXPECT_EQ(run.err, "moxel: context overflow \xE2\x80\x94 compacted and retried\n");
    EXPECT_EQ(run.out, "answer three\n");
    EXPECT_EQ(run.exit_code, 0);
}

// Two earlier runs, then a run whose first request overflows the context window: one summary
// request, one retry, and the session records the compaction instead of the failed attempt.
TEST(PrintMode, ContextOverflowCompactsAndRetriesOnce) {
    PrintFixture f;
    two_earlier_runs(f);
    const auto file = f.session_files().at(0);
    const std::size_t entries_before = session_entries(file).size();
    ASSERT_EQ(entries_before, 4u);
    const std::string second_question_id = session_entries(file)[2]["id"];

    Json overflow{
        {"error", Json{{"message", "This model's maximum context length is 128000 tokens."},
                       {"code", "context_length_exceeded"}}}};
    run_through_an_overflow(f, {.status = 400,
                                .headers = {{"content-type", "application/json"}},
                                .body = to_json_text(overflow)});

    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 5u);
    // The summary request covers the history before the kept question, with the agent's key.
    EXPECT_EQ(requests[3].header("authorization"), "Bearer test-key");
    const std::string summarized = to_json_text(f.request_messages(3));
    EXPECT_NE(summarized.find("question one"), std::string::npos);
    EXPECT_NE(summarized.find("answer one"), std::string::npos);
    EXPECT_EQ(summarized.find("question two"), std::string::npos);
    // The retry: the summary, the kept history and the question again.
    const Json retry = f.request_messages(4);
    const std::string retried = to_json_text(retry);
    EXPECT_NE(retried.find("THE SUMMARY"), std::string::npos);
    EXPECT_EQ(retried.find("answer one"), std::string::npos);
    EXPECT_NE(retried.find("answer two"), std::string::npos);
    EXPECT_EQ(retry.back()["content"], "question three");

    const auto entries = session_entries(file);
    ASSERT_EQ(entries.size(), entries_before + 3) << *read_file(file);
    EXPECT_EQ(entries[4]["type"], "compaction");
    EXPECT_EQ(entries[4]["summary"], "THE SUMMARY");
    EXPECT_EQ(entries[4]["firstKeptEntryId"], second_question_id);
    EXPECT_EQ(entries[5]["message"]["role"], "user");
    EXPECT_EQ(entries[5]["parentId"], entries[4]["id"]);
    EXPECT_EQ(entries[6]["message"]["stopReason"], "stop");
    EXPECT_EQ(read_file(file)->find("context_length_exceeded"), std::string::npos);
}

// Servers that answer an overflow with an empty 400 or 413: the same one summary and one retry.
TEST(PrintMode, AnEmpty400Or413IsAnOverflow) {
    for (int status : {400, 413}) {
        SCOPED_TRACE(status);
        PrintFixture f;
        two_earlier_runs(f);

        run_through_an_overflow(f, {.status = status, .headers = {}});
        ASSERT_EQ(f.server.requests().size(), 5u);
        EXPECT_NE(to_json_text(f.request_messages(4)).find("THE SUMMARY"), std::string::npos);
    }
}

// Ctrl+C while the answer streams: the run ends as aborted (exit 1, the error on stderr in text
// mode) and what the run produced so far is still recorded.
TEST(PrintMode, InterruptDuringAStreamEndsTheRunAsAborted) {
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        PrintFixture f;
        Json delta{{"choices", Json::array({Json{{"delta", Json{{"content", "partial"}}}}})}};
        const std::string first = "data: " + to_json_text(delta) + "\n\n";
        f.server.respond({.body = first + completion(" rest"), .stall_after = first.size()});
        std::vector<std::string> args{"-p", "slow question"};
        if (json) args = {"--mode", "json", "slow question"};
        auto child = f.start(args);
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(f.server.wait_for_requests(1));
        child.send_signal(SIGINT);
        auto run = child.wait();
        EXPECT_EQ(run.exit_code, 1) << run.err;
        if (json) {
            EXPECT_EQ(run.err, "");
            EXPECT_NE(run.out.find(R"("stopReason":"aborted")"), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "moxel: aborted\n");
        }
        auto files = f.session_files();
        ASSERT_EQ(files.size(), 1u);
        auto entries = session_entries(files[0]);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0]["message"]["content"][0]["text"], "slow question");
        EXPECT_EQ(entries[1]["message"]["stopReason"], "aborted");
        EXPECT_EQ(entries[1]["parentId"], entries[0]["id"]);
    }
}

// A reader that has gone away ends the run quietly, but not as a success: the status is the one
// of a process that SIGPIPE ended, so that `set -o pipefail` sees the lost output.
TEST(PrintMode, ClosedStdoutEndsTheRunAsSigpipeWould) {
    struct Case {
        const char* mode;
        std::vector<std::string> args;
        std::optional<std::string> input;
        std::size_t session_files;  // text mode records the session before it prints
    };
    const std::vector<Case> cases = {
        {"text", {"-p", "hi"}, std::nullopt, 1},
        {"json", {"--mode", "json", "hi"}, std::nullopt, 0},
        {"rpc",
         {"--mode", "rpc"},
         R"({"id":1,"type":"prompt","message":"hi"})"
         "\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        PrintFixture f;
        f.server.respond(testing::sse_response(completion("nobody reads this")));
        auto run = f.start(c.args, testing::ChildStdout::closed_pipe, c.input).wait();
        EXPECT_EQ(run.exit_code, 128 + SIGPIPE);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(f.session_files().size(), c.session_files);
    }
}

// Output that cannot be written for another reason does not pass for success.
TEST(PrintMode, UnwritableStdoutFailsTheRun) {
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        PrintFixture f;
        f.server.respond(testing::sse_response(completion("lost")));
        std::vector<std::string> args{"-p", "hi"};
        if (json) args = {"--mode", "json", "hi"};
        auto run = f.start(args, testing::ChildStdout::full_device).wait();
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.err, "moxel: cannot write to stdout: No space left on device\n");
    }
}

// The failure is said once, when it happens; what is still unsaved at the end is counted (the
// prompt, held in memory until the first write, among it) and fails the run.
TEST(PrintMode, FailedSessionSaveIsReported) {
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        PrintFixture f;
        // The session folder cannot be made below a regular file.
        std::ofstream(f.home.path() / "not-a-folder") << "x";
        f.server.respond(testing::sse_response(tool_call("bash", Json{{"command", "echo hi"}})));
        f.server.respond(testing::sse_response(completion("done")));
        std::vector<std::string> args{"--session-dir", (f.home.path() / "not-a-folder").string()};
        for (const char* word : json ? std::vector<const char*>{"--mode", "json", "go"}
                                     : std::vector<const char*>{"-p", "go"})
            args.emplace_back(word);
        auto run = f.run(args);
        EXPECT_EQ(run.exit_code, 1);
        if (!json) {
            EXPECT_EQ(run.out, "done\n");
        }
        const std::size_t first_end = run.err.find('\n');
        ASSERT_NE(first_end, std::string::npos) << run.err;
        EXPECT_TRUE(run.err.starts_with("moxel: failed to save session: ")) << run.err;
        const std::string second = run.err.substr(first_end + 1);
        EXPECT_TRUE(second.starts_with("moxel: 4 messages were not saved to " +
                                       (f.home.path() / "not-a-folder").string()))
            << run.err;
        EXPECT_EQ(second.find('\n'), second.size() - 1) << run.err;
    }
}

}  // namespace
}  // namespace moxel
