/*
 * Runs real shell commands through run_bash and BashTool and checks the text, errors, saved files
 * and processes they leave behind. The fixture gives each test its own working folder and its own
 * TMPDIR, so saved output can be found and counted. Process checks read /proc and therefore need
 * Linux. Later tests feed CommandOutput and OutputBuffer directly, where the sizes of the pieces
 * matter and no shell is needed.
 */
#include "tools/src/bash.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/src/process.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

std::string text_of(const ToolResult& result) {
    std::string text;
    for (const auto& block : result.content) {
        if (const auto* part = block.as_text()) text += std::string_view(part->text);
    }
    return text;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Live (not zombie) processes of a process group, read from /proc.
int live_members(pid_t group_id) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process may end between the listing and this read; the text is then empty, has no
        // parenthesis, and the entry is skipped.
        std::ifstream file(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(file)), {});
        // The command name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last one: "42 (a) b) S 1 42" leaves " S 1 42", that is
        // state, parent and group.
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 1));
        std::string state, parent, group;
        rest >> state >> parent >> group;
        if (group == std::to_string(group_id) && state != "Z" && state != "X") ++count;
    }
    return count;
}

bool alive(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), {});
    auto close = text.rfind(')');
    // The state letter follows the parenthesis and one space. A process without a stat file yields
    // no text and counts as dead, as does a zombie.
    return close != std::string::npos && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// SIGKILL is delivered asynchronously: processes that are not our children may still be on
// their way out right after the signal was sent.
bool group_ends_soon(pid_t group_id) {
    // Polls for about 10 seconds at most, 1000 rounds of 10 ms, and returns early once the group
    // is empty.
    for (int i = 0; i < 1000 && live_members(group_id) > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return live_members(group_id) == 0;
}

class BashToolTest : public ::testing::Test {
  protected:
    // Sends full-output files into tmp_, where tests can look for them. Members are destroyed in
    // reverse order, so env_ goes before the folder that TMPDIR names.
    BashToolTest() { env_.set("TMPDIR", tmp_.path().string()); }

    Result<ToolResult> run(Json arguments, const CancelToken& cancel = CancelToken(),
                           const BashProgress& progress = nullptr) {
        return run_bash(cwd_.path(), arguments, cancel, progress);
    }
    Result<ToolResult> run_command(const std::string& command) {
        return run(Json{{"command", command}});
    }

    testing::TempDir cwd_;
    testing::TempDir tmp_;
    testing::ScopedEnv env_;
};

TEST_F(BashToolTest, OutputOfBothStreamsAndTheDetails) {
    auto result = run_command("echo hi");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(text_of(*result), "hi\n");
    EXPECT_EQ(to_json_text(*result->details), R"({"truncation":{"truncated":false}})");
    EXPECT_FALSE(result->terminate);

    result = run_command("echo out; echo err >&2");
    ASSERT_TRUE(result);
    // The two streams are searched for separately, since the test does not fix the order in which
    // they arrive.
    EXPECT_NE(text_of(*result).find("out\n"), std::string::npos);
    EXPECT_NE(text_of(*result).find("err\n"), std::string::npos);

    result = run_command("pwd");
    ASSERT_TRUE(result);
    EXPECT_EQ(text_of(*result), cwd_.path().string() + "\n");

    result = run_command("true");
    ASSERT_TRUE(result);
    EXPECT_EQ(text_of(*result), "(no output)");
}

// The notice is set off by two newlines after the output, and "out\n" brings its own, hence three
// in a row. Without output the notice stands alone. In the kill cases `$$` is the shell itself, so
// the shell dies by the signal rather than exiting with a code.
TEST_F(BashToolTest, FailuresCarryTheOutputAndANotice) {
    const std::pair<std::string, std::string> cases[] = {
        {"exit 3", "Command exited with code 3"},
        {"echo out; exit 3", "out\n\n\nCommand exited with code 3"},
        {"kill -9 $$", "Command terminated by signal 9 (SIGKILL)"},
        {"echo partial; kill -TERM $$", "partial\n\n\nCommand terminated by signal 15 (SIGTERM)"},
    };
    for (const auto& [command, error] : cases) {
        auto result = run_command(command);
        ASSERT_FALSE(result) << command;
        EXPECT_EQ(result.error(), error) << command;
    }
}

TEST_F(BashToolTest, ArgumentAndWorkingDirectoryErrors) {
    // An absent command and one that is no string give the same error.
    EXPECT_EQ(run(Json::object()).error(), "missing command");
    EXPECT_EQ(run(Json{{"command", 5}}).error(), "missing command");
    auto missing = cwd_.path() / "gone";
    auto result = run_bash(missing, Json{{"command", "true"}}, CancelToken(), nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Working directory does not exist: " + missing.string() +
                                  "\nCannot execute bash commands.");
}

TEST_F(BashToolTest, TimeoutKillsTheWholeGroup) {
    // Integral timeouts count in every form that argument coercion produces.
    for (Json timeout : {Json(1), Json(1.0), Json("1")}) {
        auto result = run(Json{{"command", "echo $$; sleep 10; echo done"}, {"timeout", timeout}});
        ASSERT_FALSE(result) << timeout.dump();
        const std::string& error = result.error();
        EXPECT_TRUE(error.ends_with("\n\n\nCommand timed out after 1 seconds")) << error;
        // The output comes first in the error, so it begins with the pid the shell echoed; stoi
        // stops at the newline. The shell is expected to lead its process group, which makes this
        // pid the group's id as well.
        pid_t group = std::stoi(error);
        EXPECT_TRUE(group_ends_soon(group));
    }
}

TEST_F(BashToolTest, TimeoutsThatAreNotPositiveIntegersMeanNoLimit) {
    for (Json timeout : {Json(0), Json(-1), Json(0.5), Json("abc")}) {
        // The command takes a full second, so a limit of 0.5 applied as half a second would kill
        // it and fail the test.
        auto result = run(Json{{"command", "sleep 1; echo ok"}, {"timeout", timeout}});
        ASSERT_TRUE(result) << timeout.dump() << ": " << result.error();
        EXPECT_EQ(text_of(*result), "ok\n");
    }
}

TEST_F(BashToolTest, AbortKillsTheShellAndItsBackgroundChildren) {
    CancelToken token;
    pid_t shell = -1, sleeper = -1;
    // `$$` is the shell and `$!` the background sleep. `wait` keeps the shell running, so the call
    // can end early only through the token.
    auto result = run(Json{{"command", "sleep 100 & echo $$ $!; wait"}}, token,
                      [&](const std::string& output) {
                          std::istringstream words(output);
                          // Cancels once both numbers have been read, so the checks below have
                          // real pids to look up.
                          if (words >> shell >> sleeper) token.cancel();
                      });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().ends_with("\n\n\nCommand aborted")) << result.error();
    ASSERT_GT(shell, 0);
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(alive(shell));  // reaped by the call
    // Has to come before the check of the sleeper: that process is the shell's child, not ours,
    // and may need a moment to vanish. A shell without job control leaves background jobs in its
    // own group, so an empty group covers both.
    EXPECT_TRUE(group_ends_soon(shell));
    EXPECT_FALSE(alive(sleeper));
}

TEST_F(BashToolTest, TokenFiredBeforeTheStartAborts) {
    CancelToken token;
    token.cancel();
    auto result = run(Json{{"command", "sleep 100"}}, token);
    ASSERT_FALSE(result);
    // Nothing was printed, so the error has no leading newlines.
    EXPECT_EQ(result.error(), "Command aborted");
}

TEST_F(BashToolTest, BackgroundProcessHoldingThePipesDoesNotHangTheCall) {
    // The sleep inherits the write ends of the output pipes, so waiting for end of file would take
    // 100 seconds. The call has to return once the shell itself has ended.
    auto result = run_command("sleep 100 & echo $!");
    ASSERT_TRUE(result) << result.error();
    pid_t sleeper = std::stoi(text_of(*result));
    EXPECT_TRUE(alive(sleeper));  // left running, detached from our pipes
    ::kill(sleeper, SIGKILL);

    // Here the call must report no output, so the shell's pid travels through a file instead.
    result = run_command("echo $$ > shell.pid; sleep 100 &");
    ASSERT_TRUE(result);
    EXPECT_EQ(text_of(*result), "(no output)");
    // The shell is gone, but its sleep is still in the group that carries the shell's pid, so
    // killing the group cleans it up.
    kill_process_group(std::stoi(read_file((cwd_.path() / "shell.pid").string())));
}

TEST_F(BashToolTest, ManyLinesKeepTheLastTwoThousandAndSaveTheRest) {
    // These lines take 13893 bytes, well under the byte limit of 51200, so the line limit alone
    // makes the cut.
    auto result = run_command("seq 1 3000");
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->details);
    const Json& details = *result->details;
    EXPECT_EQ(details["truncation"], Json({{"truncated", true}}));
    std::string path = details["fullOutputPath"].get<std::string>();
    std::string expected;
    // The last line gets no newline, because a cut text is joined from its lines without the final
    // one.
    for (int i = 1001; i <= 3000; ++i) expected += std::to_string(i) + (i < 3000 ? "\n" : "");
    EXPECT_EQ(text_of(*result),
              expected + "\n\n[Showing lines 1001-3000 of 3000. Full output: " + path + "]");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), tmp_.path());
}

// Far more output than the recent bytes hold: the notice counts the real lines, and the file is
// the whole output, byte for byte.
TEST_F(BashToolTest, FullOutputFileHoldsTheWholeOutput) {
    auto result = run_command("seq 1 20000");
    ASSERT_TRUE(result) << result.error();
    std::string full;
    for (int i = 1; i <= 20000; ++i) full += std::to_string(i) + "\n";
    // Guards the test's premise: the output, 108894 bytes, must be larger than the buffer of
    // recent bytes, or the file could have been filled from that buffer alone.
    ASSERT_GT(full.size(), BASH_OUTPUT_CAP);
    std::string path = (*result->details)["fullOutputPath"].get<std::string>();
    // 20000 - 2000 + 1 = 18001 is the first line shown. The leading newline in the search ties the
    // match to a line start, and the 1 steps over it.
    std::string shown = full.substr(full.find("\n18001\n") + 1);
    shown.pop_back();
    EXPECT_EQ(text_of(*result),
              shown + "\n\n[Showing lines 18001-20000 of 20000. Full output: " + path + "]");
    EXPECT_EQ(read_file(path), full);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Bytes that are no UTF-8, lines of every length, no final newline: the file is what the
    // command wrote, and the lines of the notice are the lines it wrote.
    result = run_command("head -c 300000 /dev/urandom | tee real.out");
    ASSERT_TRUE(result) << result.error();
    const std::string real = read_file((cwd_.path() / "real.out").string());
    ASSERT_EQ(real.size(), 300000u);
    path = (*result->details)["fullOutputPath"].get<std::string>();
    EXPECT_EQ(read_file(path), real);
    // Counts as the notice does: an unfinished last line is a line, a final newline starts none.
    const auto lines = std::count(real.begin(), real.end(), '\n') + (real.ends_with('\n') ? 0 : 1);
    // Random bytes hold a newline about once in 256, so roughly 1170 lines are expected and the
    // byte limit cuts first. The first line shown varies from run to run, so just the total is
    // compared.
    EXPECT_NE(text_of(*result).find(" of " + std::to_string(lines)), std::string::npos);
}

// Past its cap the file holds the first bytes, and the notice says so.
TEST_F(BashToolTest, FullOutputFileStopsAtItsCap) {
    CommandOutput output(150000);
    std::string full;
    for (int i = 1; i <= 30000; ++i) full += std::to_string(i) + "\n";
    // The pieces do not line up with the cap: 18 of them make 147456 bytes, so the file may take
    // just 2544 bytes of the 19th. The total is 168894 bytes.
    for (std::size_t at = 0; at < full.size(); at += 8192) output.append(full.substr(at, 8192));
    TailTruncation cut = output.finish();
    ASSERT_TRUE(cut.full_output_path);
    EXPECT_EQ(read_file(*cut.full_output_path), full.substr(0, 150000));
    // Line numbers refer to the whole output, including what the file lacks: 30000 - 2000 + 1 =
    // 28001. The cap prints as 150000 / 1024 = 146.48, rounded to 146.5KB.
    EXPECT_TRUE(
        cut.content.ends_with("\n\n[Showing lines 28001-30000 of 30000. First 146.5KB of "
                              "the output: " +
                              *cut.full_output_path + "]"))
        << cut.content.substr(cut.content.size() - 200);
}

// Output that the recent bytes hold whole is saved only when it is cut.
TEST_F(BashToolTest, ShortOutputIsSavedOnlyWhenCut) {
    CommandOutput short_output;
    short_output.append("one\ntwo\n");
    TailTruncation whole = short_output.finish();
    EXPECT_EQ(whole.content, "one\ntwo\n");
    EXPECT_FALSE(whole.full_output_path);
    // Checked after finish, which is the last point where a file could have been made for this
    // output.
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));

    CommandOutput long_line;
    const std::string line(60000, 'x');
    long_line.append(line);
    TailTruncation cut = long_line.finish();
    ASSERT_TRUE(cut.full_output_path);
    EXPECT_EQ(read_file(*cut.full_output_path), line);
    // One line of 60000 bytes is over the limit by itself, so its last 51200 bytes are kept, from
    // offset 8800. 60000 / 1024 = 58.59 gives the 58.6KB.
    EXPECT_EQ(cut.content,
              line.substr(60000 - 51200) +
                  "\n\n[Showing last 50.0KB of line 1 (line is 58.6KB). Full output: " +
                  *cut.full_output_path + "]");
}

TEST_F(BashToolTest, ProgressCarriesTheWholeOutputOnlyWhenItChanged) {
    std::vector<std::string> updates;
    // The pauses leave time for a report after each echo, so "a\n" is seen before b is printed.
    auto result = run(Json{{"command", "echo a; sleep 0.5; echo b; sleep 0.5"}}, CancelToken(),
                      [&](const std::string& output) { updates.push_back(output); });
    ASSERT_TRUE(result);
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(updates.front(), "a\n");
    EXPECT_EQ(updates.back(), "a\nb\n");
    // Equal neighbours would mean that a report was sent although nothing new had arrived.
    for (std::size_t i = 1; i < updates.size(); ++i) EXPECT_NE(updates[i], updates[i - 1]);

    updates.clear();
    result = run(Json{{"command", "sleep 0.3"}}, CancelToken(),
                 [&](const std::string& output) { updates.push_back(output); });
    ASSERT_TRUE(result);
    EXPECT_TRUE(updates.empty());
}

TEST_F(BashToolTest, ToolSendsUpdatesThroughTheSink) {
    BashTool tool(cwd_.path());
    std::vector<AgentEvent> events;
    std::mutex events_mutex;
    ToolUpdateSink sink;
    sink.tool_call_id = "call-1";
    sink.tool_name = "bash";
    sink.args = Json{{"command", "echo a; sleep 1"}};
    sink.emitter = [&](AgentEvent event) {
        // The lock keeps the vector intact if the emitter is called from another thread.
        std::lock_guard lock(events_mutex);
        events.push_back(std::move(event));
    };
    auto result = tool.execute("call-1", sink.args, CancelToken(), sink);
    ASSERT_TRUE(result) << result.error();
    // The output changes once and then the command sleeps, so one event is due. Being an ASSERT,
    // it also guards the index below.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, AgentEventKind::ToolExecutionUpdate);
    EXPECT_EQ(events[0].tool_call_id, "call-1");
    EXPECT_EQ(events[0].tool_name, "bash");
    EXPECT_EQ(events[0].args, sink.args);
    EXPECT_EQ(events[0].partial_result, Json("a\n"));
}

TEST(OutputBuffer, KeepsTheMostRecentBytes) {
    OutputBuffer buffer;
    EXPECT_TRUE(buffer.empty());
    std::string all;
    for (int i = 0; i < 50; ++i) {
        // Lengths run from 13 to 5995 bytes and repeat every seven pieces, so the cap falls at
        // changing offsets within them. The letter changes with each piece, which makes misplaced
        // bytes visible. Together they are 147209 bytes, more than the cap, which an earlier test
        // requires to be below 108894.
        std::string piece(static_cast<std::size_t>(997 * (i % 7) + 13),
                          static_cast<char>('a' + i % 26));
        append_capped_output(buffer, piece);
        all += piece;
        std::size_t kept = std::min(all.size(), BASH_OUTPUT_CAP);
        ASSERT_EQ(buffer.bytes(), all.substr(all.size() - kept)) << i;
    }
    std::string big(BASH_OUTPUT_CAP + 10, 'z');
    // One piece larger than the cap must replace the whole content. The y at index 10 is the first
    // byte that should survive, so a shift by one shows up.
    big[10] = 'y';
    append_capped_output(buffer, big);
    EXPECT_EQ(buffer.bytes(), big.substr(10));
    // Counts each byte ever appended, not the bytes still held.
    EXPECT_EQ(buffer.appended(), all.size() + big.size());
}

TEST(OutputBuffer, SnapshotReplacesACharacterCutByTheCap) {
    OutputBuffer buffer;
    append_capped_output(buffer, "\xE2\x82\xAC");  // the euro sign, 3 bytes
    // Three bytes and then cap - 1 more exceed the cap by two, so the first two bytes of the euro
    // sign drop out. The lone third byte is no valid UTF-8, and the snapshot shows U+FFFD in its
    // place.
    append_capped_output(buffer, std::string(BASH_OUTPUT_CAP - 1, 'x'));
    std::string snapshot = snapshot_output(buffer);
    EXPECT_TRUE(snapshot.starts_with("\xEF\xBF\xBD")) << snapshot.substr(0, 8);
    EXPECT_TRUE(snapshot.ends_with("xxx"));
}

}  // namespace
}  // namespace moxel
