// Print mode and --list-models write outside text (answers, error bodies, model names): onto a
// terminal with its controls shown as symbols, into a pipe or a file byte for byte. stdout and
// stderr are each judged on their own.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli/tests/print_fixture.h"
#include "cli/tests/support/pty_run.h"
#include "platform/src/fs.h"

namespace moxel {
namespace {

using testing::completion;
using testing::PrintFixture;
using testing::PtyOptions;
using testing::PtyRun;

// A clipboard write (OSC 52), the cursor-position query, a terminal reset, the one-byte CSI
// (U+009B), a title (OSC 0), a screen clear (CSI 2J), DEL and a bell, with a TAB and a line feed
// that stay.
const std::string hostile =
    "A\x1b]52;c;aGk=\x07"
    "B\x1b[6n\x1b"
    "c\xc2\x9b"
    "2J\x1b]0;title\x07"
    "C\x1b[2J\x7f\tT\nZ";
// The same as a terminal shows it.
const std::string shown =
    "A\u241b]52;c;aGk=\u2407B\u241b[6n\u241bc\ufffd2J\u241b]0;title\u2407C\u241b[2J\u2421\tT\nZ";

// The terminal turns every line feed into CR LF (it is in its cooked mode).
std::string on_terminal(std::string text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// moxel on a terminal of its own; `shell_redirect` (such as "2>file") sends one stream elsewhere.
std::string terminal_output(const PrintFixture& f, const std::vector<std::string>& args,
                            const std::string& shell_redirect = "") {
    std::string command = "exec '" MOXEL_BINARY "' --provider fake --model fake-model";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " " + shell_redirect;
    PtyOptions options;
    options.command = {"/bin/sh", "-c", command};
    options.environment = {"HOME=" + f.home.path().string(),
                           "MOXEL_CONFIG_DIR=" + f.config().string(), "TERM=xterm-256color"};
    options.cwd = f.project();
    auto run = PtyRun::start(options);
    if (!run) return "did not start: " + run.error();
    if (!run->wait_for_exit()) return "did not end: " + run->output();
    return run->output();
}

TEST(OutsideTextOnTerminal, AnAnswerIsShownSafelyAndPipedUnchanged) {
    PrintFixture f;
    f.server.respond(testing::sse_response(completion(hostile)));
    EXPECT_EQ(terminal_output(f, {"-p", "hi"}), on_terminal(shown + "\n"));

    f.server.respond(testing::sse_response(completion(hostile)));
    const auto piped = f.run({"-p", "hi"});
    EXPECT_EQ(piped.out, hostile + "\n");

    // stdout into a file, stderr still on the terminal: the file gets the bytes.
    f.server.respond(testing::sse_response(completion(hostile)));
    const std::filesystem::path file = f.home.path() / "answer.txt";
    EXPECT_EQ(terminal_output(f, {"-p", "hi"}, "> '" + file.string() + "'"), "");
    EXPECT_EQ(read_file(file).value_or(""), hostile + "\n");
}

TEST(OutsideTextOnTerminal, AnErrorBodyIsShownSafelyAndPipedUnchanged) {
    PrintFixture f;
    f.server.respond({.status = 400, .body = hostile});
    const auto piped = f.run({"-p", "hi"});
    EXPECT_EQ(piped.exit_code, 1);
    ASSERT_NE(piped.err.find(hostile), std::string::npos) << piped.err;

    f.server.respond({.status = 400, .body = hostile});
    EXPECT_EQ(terminal_output(f, {"-p", "hi"}), on_terminal(replaced(piped.err, hostile, shown)));

    // stderr into a file, stdout on the terminal.
    f.server.respond({.status = 400, .body = hostile});
    const std::filesystem::path file = f.home.path() / "errors.txt";
    EXPECT_EQ(terminal_output(f, {"-p", "hi"}, "2> '" + file.string() + "'"), "");
    EXPECT_EQ(read_file(file).value_or(""), piped.err);
}

TEST(OutsideTextOnTerminal, ModelNamesInTheListAreShownSafelyAndPipedUnchanged) {
    PrintFixture f;
    // One line of the listing: a line feed in a name would break the table either way.
    const std::string name = replaced(hostile, "\tT\nZ", "");
    const std::string name_shown = replaced(shown, "\tT\nZ", "");
    Json models{
        {"providers",
         Json{{"fake",
               Json{{"baseUrl", f.server.url() + "/v1"},
                    {"apiKey", "test-key"},
                    {"models", Json::array({Json{{"id", "fake-model"}, {"name", name}}})}}}}}};
    std::ofstream(f.config() / "models.json") << to_json_text(models);
    const auto piped = f.run({"--list-models", "fake"});
    EXPECT_EQ(piped.exit_code, 0);
    ASSERT_NE(piped.out.find(name), std::string::npos) << piped.out;
    EXPECT_EQ(terminal_output(f, {"--list-models", "fake"}),
              on_terminal(replaced(piped.out, name, name_shown)));
}

}  // namespace
}  // namespace moxel
