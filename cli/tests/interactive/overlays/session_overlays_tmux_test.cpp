// The session picker, the session tree and the file commands in a real terminal, against
// recorded sessions and the fake provider.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "cli/tests/interactive/interactive_fixture.h"
#include "platform/src/fs.h"
#include "session/src/session_file.h"

namespace moxel::testing {
namespace {

Message answer(const std::string& text) {
    AssistantMessage message;
    message.content.push_back(ContentBlock::text(text));
    message.provider = "fake";
    message.model = "fake-model";
    return message;
}

struct SessionTerminal : InteractiveFixture {
    std::filesystem::path bin = home.mkdir("bin");
    std::filesystem::path tmp = home.mkdir("tmp");

    std::filesystem::path cwd() const { return std::filesystem::canonical(project()); }

    // A conversation of the working folder, recorded: prompts and answers alternate.
    SessionFile record(const std::vector<std::string>& turns) {
        SessionFile session = SessionFile::create(config(), cwd());
        for (std::size_t i = 0; i < turns.size(); ++i)
            EXPECT_TRUE(session.append_message(i % 2 ? answer(turns[i])
                                                     : user_message_from_text(turns[i])));
        return session;
    }

    // A script of ours on moxel's PATH, which holds nothing else.
    void script(const std::string& name, const std::string& body) {
        const auto path = bin / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    // `environment` ("NAME=value") is added to moxel's alone.
    std::unique_ptr<TmuxSession> start(const std::vector<std::string>& args,
                                       const std::vector<std::string>& environment = {}) {
        TmuxOptions options;
        options.command = {"/usr/bin/env", "PATH=" + bin.string(), "TMPDIR=" + tmp.string()};
        for (const auto& variable : environment) options.command.push_back(variable);
        for (auto& word : moxel_command(args)) options.command.push_back(word);
        options.environment = InteractiveFixture::environment();
        options.cwd = project();
        options.columns = 160;
        options.rows = 40;
        auto session = TmuxSession::start(options);
        if (!session) {
            ADD_FAILURE() << "tmux: " << session.error();
            return nullptr;
        }
        return std::make_unique<TmuxSession>(std::move(*session));
    }
};

// The trailing blank closes the completion popup, which would otherwise take the Enter.
void command(TmuxSession& term, const std::string& line) {
    term.type(line + " ");
    term.send_keys({"Enter"});
}

void erase(TmuxSession& term, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) term.send_keys({"BSpace"});
}

// The user and assistant texts of a request, in order.
std::vector<std::string> conversation(const Json& messages) {
    std::vector<std::string> texts;
    for (const auto& message : messages) {
        if (message["role"] != "user" && message["role"] != "assistant") continue;
        const Json& content = message["content"];
        if (content.is_string()) {
            texts.push_back(content.get<std::string>());
            continue;
        }
        std::string text;
        for (const auto& block : content)
            if (block.contains("text")) text += block["text"].get<std::string>();
        texts.push_back(text);
    }
    return texts;
}

TEST(SessionTerminalTest, TreeNavigationAnswersTheNextPromptFromTheChosenBranch) {
    SessionTerminal f;
    SessionFile session =
        f.record({"first question", "first answer", "second question", "second answer"});
    const std::string first_answer = session.entries()[1].id();
    f.server.respond(sse_response(completion("branch answer")));
    auto term = f.start({"--continue"});
    ASSERT_TRUE(term->wait_for_text("second answer")) << term->capture();
    command(*term, "/tree");
    ASSERT_TRUE(term->wait_for_text("Session Tree")) << term->capture();
    ASSERT_TRUE(term->wait_for_text("(4/4)")) << term->capture();
    term->send_keys({"Up", "Up"});
    ASSERT_TRUE(term->wait_for_text("(2/4)")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("navigated to " + first_answer.substr(0, 8)))
        << term->capture();
    // The transcript follows the new leaf.
    EXPECT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("second question") == std::string::npos;
    })) << term->capture();

    command(*term, "branch question");
    ASSERT_TRUE(term->wait_for_text("branch answer")) << term->capture();
    EXPECT_EQ(conversation(f.request_messages(0)),
              (std::vector<std::string>{"first question", "first answer", "branch question"}));
    ASSERT_TRUE(f.server.wait_for_requests(1));
    term->send_keys({"C-d"});
    EXPECT_EQ(term->wait_for_exit(), 0);

    const auto entries = session_entries(session.path());
    const Json* prompt = nullptr;
    for (const auto& entry : entries)
        if (entry["type"] == "message" && entry["message"]["role"] == "user" &&
            entry["message"]["content"][0]["text"] == "branch question")
            prompt = &entry;
    ASSERT_TRUE(prompt);
    EXPECT_EQ((*prompt)["parentId"], first_answer);
}

// Every entry's parent is an entry of the same file: a reader starts each context at its root.
void expect_parents_in_file(const std::filesystem::path& file) {
    std::set<std::string> ids;
    for (const auto& entry : session_entries(file)) {
        if (!entry["parentId"].is_null()) {
            EXPECT_TRUE(ids.contains(entry["parentId"].get<std::string>())) << entry.dump();
        }
        ids.insert(entry["id"].get<std::string>());
    }
}

// The texts of the user messages in a session file, in file order.
std::vector<std::string> user_texts(const std::filesystem::path& file) {
    return user_message_texts(session_entries(file));
}

bool has_compaction(const std::filesystem::path& file) {
    for (const auto& entry : session_entries(file))
        if (entry["type"] == "compaction") return true;
    return false;
}

// `moxel --resume "prompt"` sends nothing while the picker is open: the prompt goes to the
// session picked there, or to the new session when the picker is closed.
TEST(SessionTerminalTest, TheCommandLinePromptWaitsForThePicker) {
    for (const bool pick : {true, false}) {
        SCOPED_TRACE(pick ? "picked" : "closed");
        SessionTerminal f;
        SessionFile older = f.record({"older talk", "fine"});
        const std::string older_before = *read_file(older.path());
        f.server.respond(sse_response(completion("the answer")));

        auto term = f.start({"--resume", "some prompt"});
        ASSERT_TRUE(term->wait_for_text("Resume Session (Current Folder)")) << term->capture();
        ASSERT_TRUE(term->wait_for_text("older talk")) << term->capture();
        EXPECT_TRUE(f.server.requests().empty());
        term->send_keys({pick ? "Enter" : "Escape"});
        ASSERT_TRUE(term->wait_for_text("the answer")) << term->capture();
        ASSERT_TRUE(f.server.wait_for_requests(1));
        const std::vector<std::string> sent =
            pick ? std::vector<std::string>{"older talk", "fine", "some prompt"}
                 : std::vector<std::string>{"some prompt"};
        EXPECT_EQ(conversation(f.request_messages(0)), sent);
        term->send_keys({"C-d"});
        EXPECT_EQ(term->wait_for_exit(), 0);
        EXPECT_EQ(f.server.requests().size(), 1u);

        const auto files = f.session_files();
        if (pick) {
            EXPECT_EQ(files.size(), 1u);
            EXPECT_EQ(user_texts(older.path()),
                      (std::vector<std::string>{"older talk", "some prompt"}));
            continue;
        }
        EXPECT_EQ(*read_file(older.path()), older_before);
        ASSERT_EQ(files.size(), 2u);
        const std::filesystem::path own = files[0] == older.path() ? files[1] : files[0];
        EXPECT_EQ(user_texts(own), std::vector<std::string>{"some prompt"});
    }
}

// With --continue too, the continued session that no longer fits is compacted behind the picker;
// the prompt waits for the compaction and the pick, and goes to the session picked.
TEST(SessionTerminalTest, TheCommandLinePromptWaitsForTheOpeningCompactionAndThePicker) {
    SessionTerminal f;
    SessionFile older = f.record({"older talk", "fine"});
    f.server.respond(sse_response(completion("answer one")));
    ASSERT_EQ(f.run({"-p", "question one"}).exit_code, 0);
    f.server.respond(sse_response(completion("answer two")));
    ASSERT_EQ(f.run({"--continue", "-p", "question two"}).exit_code, 0);
    const auto files = f.session_files();
    ASSERT_EQ(files.size(), 2u);
    const std::filesystem::path continued = files[0] == older.path() ? files[1] : files[0];

    f.server.respond(sse_response(completion("Summary of the first exchange")));
    f.server.respond(sse_response(completion("the answer")));
    // No window is large enough, and only the last exchange is kept.
    auto term = f.start({"--continue", "--resume", "some prompt"},
                        {"MOXEL_COMPACT_RESERVE=100000000", "MOXEL_COMPACT_KEEP=1"});
    ASSERT_TRUE(term->wait_for_text("Resume Session (Current Folder)")) << term->capture();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!has_compaction(continued) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(has_compaction(continued));
    ASSERT_TRUE(term->wait_for_text("older talk")) << term->capture();
    EXPECT_EQ(f.server.requests().size(), 3u);

    term->type("\"older talk\"");
    ASSERT_TRUE(term->wait_for_text("> \"older talk\"")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("resumed " + older.id().substr(0, 8))) << term->capture();
    ASSERT_TRUE(term->wait_for_text("the answer")) << term->capture();
    ASSERT_TRUE(f.server.wait_for_requests(4));
    EXPECT_EQ(conversation(f.request_messages(3)),
              (std::vector<std::string>{"older talk", "fine", "some prompt"}));
    term->send_keys({"C-d"});
    EXPECT_EQ(term->wait_for_exit(), 0);
    EXPECT_EQ(f.server.requests().size(), 4u);
    EXPECT_EQ(user_texts(older.path()), (std::vector<std::string>{"older talk", "some prompt"}));
    EXPECT_EQ(user_texts(continued), (std::vector<std::string>{"question one", "question two"}));
}

// While the session file cannot be written, a tree label and a navigation fail and change
// nothing; once it can be written again, the next turn is saved after what the file held, every
// entry's parent in the file.
TEST(SessionTerminalTest, TreeWritesThatFailLeaveTheSessionAsItWas) {
    for (const bool label_first : {true, false}) {
        SCOPED_TRACE(label_first ? "label first" : "navigation first");
        SessionTerminal f;
        SessionFile session =
            f.record({"first question", "first answer", "second question", "second answer"});
        const std::filesystem::path file = session.path();
        const std::string before = *read_file(file);
        f.server.respond(sse_response(completion("third answer")));
        auto term = f.start({"--continue"});
        ASSERT_TRUE(term->wait_for_text("second answer")) << term->capture();

        // A folder in the file's place: every write fails, whoever runs the test.
        const std::filesystem::path aside = f.home.path() / "aside.jsonl";
        std::filesystem::rename(file, aside);
        std::filesystem::create_directory(file);

        const auto open_tree_at_first_answer = [&] {
            command(*term, "/tree");
            ASSERT_TRUE(term->wait_for_text("(4/4)")) << term->capture();
            term->send_keys({"Up", "Up"});
            ASSERT_TRUE(term->wait_for_text("(2/4)")) << term->capture();
        };
        const auto label = [&](const std::string& failure) {
            ASSERT_NO_FATAL_FAILURE(open_tree_at_first_answer());
            term->send_keys({"L"});
            term->type("mark");
            term->send_keys({"Enter"});
            ASSERT_TRUE(term->wait_for_text("failed to save label: " + failure)) << term->capture();
            term->send_keys({"Escape"});
            ASSERT_TRUE(term->wait_for([](const std::string& s) {
                return s.find("Session Tree") == std::string::npos;
            })) << term->capture();
        };
        const auto navigate = [&](const std::string& failure) {
            ASSERT_NO_FATAL_FAILURE(open_tree_at_first_answer());
            term->send_keys({"Enter"});
            ASSERT_TRUE(term->wait_for_text("navigate failed: " + failure)) << term->capture();
        };
        const std::string write_error = "Is a directory";
        if (label_first) {
            ASSERT_NO_FATAL_FAILURE(label(write_error));
            ASSERT_NO_FATAL_FAILURE(navigate(write_error));
        } else {
            ASSERT_NO_FATAL_FAILURE(navigate(write_error));
            ASSERT_NO_FATAL_FAILURE(label(write_error));
        }
        // The conversation stays on the branch it was on.
        EXPECT_NE(term->capture().find("second question"), std::string::npos) << term->capture();

        std::filesystem::remove(file);
        std::filesystem::rename(aside, file);
        command(*term, "third question");
        ASSERT_TRUE(term->wait_for_text("third answer")) << term->capture();
        EXPECT_EQ(conversation(f.request_messages(0)),
                  (std::vector<std::string>{"first question", "first answer", "second question",
                                            "second answer", "third question"}));
        term->send_keys({"C-d"});
        EXPECT_EQ(term->wait_for_exit(), 0);

        expect_parents_in_file(file);
        EXPECT_TRUE(read_file(file)->starts_with(before));
        auto reopened = SessionFile::open(file);
        ASSERT_TRUE(reopened) << reopened.error();
        EXPECT_EQ(reopened->build_context().messages.size(), 6u);
    }
}

TEST(SessionTerminalTest, PickerThreadsSearchesRenamesDeletesAndResumes) {
    SessionTerminal f;
    SessionFile source = f.record({"we were fixing the login page", "done"});
    auto fork = source.fork();
    ASSERT_TRUE(fork);
    ASSERT_TRUE(fork->append_session_info("forked child"));
    SessionFile other = f.record({"unrelated words here", "ok"});

    auto term = f.start({"--resume"});
    ASSERT_TRUE(term->wait_for_text("Resume Session (Current Folder)")) << term->capture();
    // The fork is listed under its source.
    ASSERT_TRUE(term->wait_for_text("\u2514\u2500 forked child")) << term->capture();

    const struct {
        std::string query;
        bool source, unrelated;
    } searches[] = {
        {"fix login", true, false},
        {"\"fix login\"", false, false},
        {"re:[", false, false},
        {"re:UNRELATED", false, true},
    };
    for (const auto& search : searches) {
        term->type(search.query);
        // The first search reads the sessions' texts off the loop: the rows follow them.
        ASSERT_TRUE(term->wait_for([&](const std::string& screen) {
            return screen.find("> " + search.query) != std::string::npos &&
                   screen.find("Loading sessions") == std::string::npos;
        })) << term->capture();
        const std::string screen = term->capture();
        EXPECT_EQ(screen.find("we were fixing") != std::string::npos, search.source) << screen;
        EXPECT_EQ(screen.find("unrelated words") != std::string::npos, search.unrelated) << screen;
        erase(*term, search.query.size());
        ASSERT_TRUE(term->wait_for_text("type to search")) << term->capture();
    }

    // Rename the newest session (the first row).
    term->send_keys({"C-r"});
    ASSERT_TRUE(term->wait_for_text("Rename Session")) << term->capture();
    term->type("renamed one");
    term->send_keys({"Enter"});
    // The typed name shows before Enter is read: wait for the dialog to close.
    ASSERT_TRUE(term->wait_for([](const std::string& screen) {
        return screen.find("Rename Session") == std::string::npos &&
               screen.find("renamed one") != std::string::npos;
    })) << term->capture();
    EXPECT_EQ(session_entries(other.path()).back()["name"], "renamed one");

    // No `trash` on PATH: the file is removed.
    term->send_keys({"C-d"});
    ASSERT_TRUE(term->wait_for_text("Delete session? enter confirm")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Session deleted")) << term->capture();
    EXPECT_FALSE(std::filesystem::exists(other.path()));
    // The list is read again off the loop: the rows below are those of the new list.
    ASSERT_TRUE(term->wait_for([](const std::string& screen) {
        return screen.find("unrelated words") == std::string::npos;
    })) << term->capture();

    // With `trash`, the file goes there.
    const auto trash = f.home.mkdir("trash");
    f.script("trash", "for a; do [ \"$a\" = -- ] || /bin/mv \"$a\" " + trash.string() + "/; done");
    term->send_keys({"Down"});  // the fork, under its source
    term->send_keys({"C-d"});
    ASSERT_TRUE(term->wait_for_text("Delete session? enter confirm")) << term->capture();
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Session moved to trash")) << term->capture();
    EXPECT_FALSE(std::filesystem::exists(fork->path()));
    EXPECT_TRUE(std::filesystem::exists(trash / fork->path().filename()));

    // Resume what is left.
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("resumed " + source.id().substr(0, 8))) << term->capture();
    EXPECT_TRUE(term->wait_for_text("we were fixing the login page")) << term->capture();
}

// The picker reads the session files off the loop: a file that does not answer (a FIFO here, as a
// stalled network file system would) leaves the screen live, and the picker can be closed.
TEST(SessionTerminalTest, ThePickerReadsTheSessionsOffTheLoop) {
    SessionTerminal f;
    SessionFile current = f.record({"current talk", "yes"});
    auto term = f.start({"--continue"});
    ASSERT_TRUE(term->wait_for_text("current talk")) << term->capture();
    // The reader skips a FIFO without waiting for a writer, so the FIFO alone holds nothing up:
    // the list would be read before a loaded machine let the test look. A long session (24 MB,
    // about a second to read whole) keeps the picker loading meanwhile.
    const auto folder = current.path().parent_path();
    ASSERT_EQ(::mkfifo((folder / "stuck.jsonl").c_str(), 0600), 0);
    const std::string lines = *read_file(current.path());
    const std::string header = lines.substr(0, lines.find('\n') + 1);
    std::ofstream long_session(folder / "long.jsonl");
    long_session << header;
    for (int i = 0; i < 40000; ++i) long_session << lines.substr(header.size());
    long_session.close();

    command(*term, "/resume");
    ASSERT_TRUE(term->wait_for_text("Loading sessions\u2026")) << term->capture();
    term->type("abc");
    ASSERT_TRUE(term->wait_for_text("> abc")) << term->capture();
    term->send_keys({"Escape"});
    ASSERT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("Resume Session") == std::string::npos;
    })) << term->capture();
    term->send_keys({"C-d"});
    EXPECT_EQ(term->wait_for_exit(), 0);
}

TEST(SessionTerminalTest, TheOpenSessionCannotBeDeleted) {
    SessionTerminal f;
    f.record({"older talk", "fine"});
    f.record({"current talk", "yes"});
    auto term = f.start({"--continue"});
    ASSERT_TRUE(term->wait_for_text("current talk")) << term->capture();
    command(*term, "/resume");
    ASSERT_TRUE(term->wait_for_text("Resume Session (Current Folder)")) << term->capture();
    // The rows come once the list is read.
    ASSERT_TRUE(term->wait_for_text("\u203a current talk")) << term->capture();
    term->send_keys({"C-d"});
    ASSERT_TRUE(term->wait_for_text("Cannot delete the currently active session"))
        << term->capture();
    EXPECT_EQ(term->capture().find("Delete session?"), std::string::npos);
    EXPECT_EQ(f.session_files().size(), 2u);
}

TEST(SessionTerminalTest, ExportCopiesWritesHtmlAndRefusesTheSessionFileItself) {
    SessionTerminal f;
    SessionFile session = f.record({"export me", "sure"});
    const std::string original = *read_file(session.path());
    auto term = f.start({"--continue"});
    ASSERT_TRUE(term->wait_for_text("export me")) << term->capture();

    command(*term, "/export " + session.path().string());
    ASSERT_TRUE(term->wait_for_text("export failed: the target is the session file itself"))
        << term->capture();
    EXPECT_EQ(*read_file(session.path()), original);

    command(*term, "/export x.jsonl");
    ASSERT_TRUE(term->wait_for_text("Exported session to x.jsonl")) << term->capture();
    EXPECT_EQ(*read_file(f.project() / "x.jsonl"), original);

    command(*term, "/export x.JSONL");
    ASSERT_TRUE(term->wait_for_text("Exported session to x.JSONL")) << term->capture();
    EXPECT_TRUE(read_file(f.project() / "x.JSONL")->ends_with("</html>\n"));
}

TEST(SessionTerminalTest, ShareReportsUploadFailureAndMissingGh) {
    SessionTerminal f;
    SessionFile session = f.record({"share me", "ok"});
    const std::string short_id = session.id().substr(0, 8);
    const std::string page = (f.tmp / ("moxel-session-" + short_id + ".html")).string();
    auto term = f.start({"--continue"});
    ASSERT_TRUE(term->wait_for_text("share me")) << term->capture();

    f.script("gh", "echo https://gist.github.com/someone/abc123");
    command(*term, "/share");
    ASSERT_TRUE(term->wait_for_text("Shared session " + short_id +
                                    " \u2192 https://gist.github.com/someone/abc123"))
        << term->capture();
    struct stat info {};
    ASSERT_EQ(::stat(page.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    f.script("gh", "echo 'no auth' >&2; exit 1");
    command(*term, "/share");
    ASSERT_TRUE(term->wait_for_text("gist upload failed (no auth); wrote local file " + page))
        << term->capture();

    std::filesystem::remove(f.bin / "gh");
    command(*term, "/share");
    ASSERT_TRUE(term->wait_for_text("gh not found; wrote local file " + page)) << term->capture();
}

// An upload that does not end holds nothing up: keys still show, and ctrl+c ends it and says so.
TEST(SessionTerminalTest, AShareThatHangsCanBeStopped) {
    SessionTerminal f;
    f.record({"share me", "ok"});
    f.script("gh", "exec /bin/sleep 600");
    auto term = f.start({"--continue"});
    ASSERT_TRUE(term->wait_for_text("share me")) << term->capture();
    command(*term, "/share");
    ASSERT_TRUE(term->wait_for_text("sharing\u2026")) << term->capture();
    term->type("still typing");
    ASSERT_TRUE(term->wait_for_text("still typing")) << term->capture();
    term->send_keys({"C-c"});
    ASSERT_TRUE(term->wait_for_text("\u00b7 share aborted")) << term->capture();
    EXPECT_TRUE(term->wait_for([](const std::string& s) {
        return s.find("sharing\u2026") == std::string::npos;
    })) << term->capture();
}

TEST(SessionTerminalTest, ForkOffersThePromptsNewestFirstAndForksAtTheChosenOne) {
    SessionTerminal f;
    SessionFile session = f.record({"first prompt", "one", "second prompt", "two"});
    auto term = f.start({"--continue"});
    ASSERT_TRUE(term->wait_for_text("second prompt")) << term->capture();
    command(*term, "/fork");
    ASSERT_TRUE(term->wait_for_text("Fork from message")) << term->capture();
    const std::string screen = term->capture();
    EXPECT_LT(screen.find("\u258c second prompt"),
              screen.find("first prompt", screen.find("Fork from")))
        << screen;
    // A fork that holds an answer is written at once.
    term->send_keys({"Enter"});
    ASSERT_TRUE(term->wait_for_text("Forked session at: second prompt \u2192 ")) << term->capture();
    const auto files = f.session_files();
    ASSERT_EQ(files.size(), 2u);
    const std::filesystem::path forked = files[0] == session.path() ? files[1] : files[0];
    auto opened = SessionFile::open(forked);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->parent_session(), session.path().string());
}

TEST(SessionTerminalTest, CloneRightAfterNewHasNothingToClone) {
    SessionTerminal f;
    f.record({"earlier", "reply"});
    auto term = f.start({"--continue"});
    ASSERT_TRUE(term->wait_for_text("earlier")) << term->capture();
    command(*term, "/new");
    ASSERT_TRUE(term->wait_for_text("new session")) << term->capture();
    command(*term, "/clone");
    ASSERT_TRUE(term->wait_for_text("nothing to clone yet")) << term->capture();
    EXPECT_EQ(f.session_files().size(), 1u);
}

}  // namespace
}  // namespace moxel::testing
