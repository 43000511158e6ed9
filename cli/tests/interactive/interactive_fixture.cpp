/*
 * Supplies what the interactive tests need to run moxel against the fake provider: streamed
 * answers, the command and environment, and ways to launch it. The tmux launchers all end in
 * start_tmux, and open_in_shell goes there through open_shell_line. That shell line leaves its
 * results as files in the fixture's home folder, where recorded_status and recorded_stty pick them
 * up and looks_cooked can judge the latter. start_in_pty uses the same command and environment
 * without tmux.
 */
#include "cli/tests/interactive/interactive_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "platform/src/fs.h"

namespace moxel::testing {

// Text, finish reason and usage travel in a single chunk, and the [DONE] event closes the stream.
// The blank line after each data line is what ends an SSE event.
std::string completion_with_usage(const std::string& content, int prompt_tokens,
                                  int completion_tokens) {
    Json chunk{
        {"choices",
         Json::array({Json{{"delta", Json{{"content", content}}}, {"finish_reason", "stop"}}})},
        {"usage",
         Json{{"prompt_tokens", prompt_tokens}, {"completion_tokens", completion_tokens}}}};
    return "data: " + to_json_text(chunk) + "\n\ndata: [DONE]\n\n";
}

// Carries no finish_reason, so more deltas may follow it.
std::string text_delta(const std::string& content) {
    Json delta{{"choices", Json::array({Json{{"delta", Json{{"content", content}}}}})}};
    return "data: " + to_json_text(delta) + "\n\n";
}

// Text after the last newline counts as a row even when empty: "a\nb\n" gives "a", "b" and "", and
// an empty screen gives one empty row.
std::vector<std::string> screen_lines(const std::string& screen) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(screen.substr(start, end - start));
    lines.push_back(screen.substr(start));
    return lines;
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the word, adds \'
    // and reopens it: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::unique_ptr<TmuxSession> start_tmux(const TmuxOptions& options) {
    auto session = TmuxSession::start(options);
    if (!session) {
        // A non-fatal failure, because the fatal assertions cannot be used in a function that
        // returns a value. Callers get null and must check it before use.
        ADD_FAILURE() << "tmux: " << session.error();
        return nullptr;
    }
    return std::make_unique<TmuxSession>(std::move(*session));
}

int child_of(int parent) {
    auto children = read_file("/proc/" + std::to_string(parent) + "/task/" +
                              std::to_string(parent) + "/children");
    // An unreadable file, as after the parent has exited, also gives -1. With several children,
    // stoi would take the first pid of the list.
    if (!children || children->empty()) return -1;
    return std::stoi(*children);
}

std::vector<std::string> InteractiveFixture::moxel_command(
    const std::vector<std::string>& args) const {
    std::vector<std::string> command{MOXEL_BINARY, "--provider", "fake", "--model", "fake-model"};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::vector<std::string> InteractiveFixture::environment() const {
    return {"HOME=" + home.path().string(), "MOXEL_CONFIG_DIR=" + config().string(),
            "MOXEL_LOG=off"};
}

std::unique_ptr<TmuxSession> InteractiveFixture::open(const std::vector<std::string>& args,
                                                      int columns, int rows) {
    TmuxOptions options;
    options.command = moxel_command(args);
    options.environment = environment();
    options.cwd = project();
    options.columns = columns;
    options.rows = rows;
    return start_tmux(options);
}

std::unique_ptr<TmuxSession> InteractiveFixture::open_shell_line(const std::string& line) {
    TmuxOptions options;
    options.command = {"/bin/sh", "-c", line};
    options.environment = environment();
    options.cwd = project();
    return start_tmux(options);
}

std::unique_ptr<TmuxSession> InteractiveFixture::open_in_shell(
    const std::vector<std::string>& args, const std::vector<std::string>& environment,
    const std::string& before) {
    std::string line = before.empty() ? "" : before + "; ";
    for (const auto& entry : environment) {
        // Split at the first '=' so that the value may contain more: A=b=c becomes A='b=c'. The
        // name stays unquoted, or the shell would not see an assignment; every entry therefore
        // needs an '='.
        const std::size_t equals = entry.find('=');
        line += entry.substr(0, equals + 1) + shell_quote(entry.substr(equals + 1)) + " ";
    }
    for (const auto& word : moxel_command(args)) line += shell_quote(word) + " ";
    const std::string records = home.path().string();
    // $? must be saved first, as stty would overwrite it. The prompt is printed last, so once it
    // shows, both files have been written. The sleep keeps the pane open for reading the screen.
    return open_shell_line(line + "; echo $? > " + shell_quote(records + "/status") +
                           "; stty -a > " + shell_quote(records + "/stty") +
                           "; printf 'PROMPT>'; exec sleep 600");
}

std::string InteractiveFixture::recorded_status() const {
    // Includes the newline that echo adds, so a clean exit reads "0\n".
    return read_file(home.path() / "status").value_or("");
}

std::string InteractiveFixture::recorded_stty() const {
    return read_file(home.path() / "stty").value_or("");
}

bool looks_cooked(const std::string& stty) {
    // Whole words are compared because stty prints a disabled flag with a dash: "-echo" contains
    // "echo" but is a different word.
    std::set<std::string> words;
    std::istringstream in(stty);
    for (std::string word; in >> word;) words.insert(word);
    for (const char* on : {"icanon", "echo", "isig", "icrnl", "opost"})
        if (!words.contains(on)) return false;
    return true;
}

void submit(TmuxSession& term, std::string_view line) {
    term.type(std::string(line) + " ");
    term.send_keys({"Enter"});
}

Result<PtyRun> start_in_pty(const InteractiveFixture& f) {
    PtyOptions options;
    options.command = f.moxel_command({});
    options.environment = f.environment();
    options.environment.push_back("TERM=xterm-256color");
    options.cwd = f.project();
    auto moxel = PtyRun::start(options);
    // The text "(auto)" marks the first frame. If the start itself failed, the wait is skipped and
    // that error is returned.
    if (moxel && !moxel->read_until_text("(auto)"))
        return fail("no first frame: " + moxel->output());
    return moxel;
}

// Each answer is queued before the run that consumes it, and --continue puts the second exchange
// into the first one's session. A failed ASSERT leaves only this function, so the calling test
// goes on.
void record_two_exchanges_then_overflow(InteractiveFixture& f) {
    f.server.respond(sse_response(completion("answer one")));
    ASSERT_EQ(f.run({"-p", "question one"}).exit_code, 0);
    f.server.respond(sse_response(completion("answer two")));
    ASSERT_EQ(f.run({"--continue", "-p", "question two"}).exit_code, 0);

    Json overflow{
        {"error", Json{{"message", "This model's maximum context length is 128000 tokens."},
                       {"code", "context_length_exceeded"}}}};
    f.server.respond({.status = 400,
                      .headers = {{"content-type", "application/json"}},
                      .body = to_json_text(overflow)});
}

}  // namespace moxel::testing
