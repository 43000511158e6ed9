#include "cli/tests/interactive/interactive_fixture.h"

#include <cstdlib>
#include <set>
#include <sstream>

#include "platform/src/fs.h"

namespace moxel::testing {

std::string completion_with_usage(const std::string& content, int prompt_tokens,
                                  int completion_tokens) {
    Json chunk{
        {"choices",
         Json::array({Json{{"delta", Json{{"content", content}}}, {"finish_reason", "stop"}}})},
        {"usage",
         Json{{"prompt_tokens", prompt_tokens}, {"completion_tokens", completion_tokens}}}};
    return "data: " + to_json_text(chunk) + "\n\ndata: [DONE]\n\n";
}

std::string text_delta(const std::string& content) {
    Json delta{{"choices", Json::array({Json{{"delta", Json{{"content", content}}}}})}};
    return "data: " + to_json_text(delta) + "\n\n";
}

std::string InteractiveFixture::moxel_command(const std::vector<std::string>& args) const {
    const char* path = std::getenv("PATH");
    std::string command = "env -i " +
                          shell_quote("PATH=" + std::string(path ? path : "/usr/bin:/bin")) + " " +
                          shell_quote("HOME=" + home.path().string()) + " " +
                          shell_quote("MOXEL_CONFIG_DIR=" + config().string()) +
                          " TERM=tmux-256color MOXEL_LOG=off " + shell_quote(MOXEL_BINARY) +
                          " --provider fake --model fake-model";
    for (const auto& arg : args) command += " " + shell_quote(arg);
    return command;
}

std::unique_ptr<TmuxTerminal> InteractiveFixture::open(const std::vector<std::string>& args,
                                                       int columns, int rows) {
    return std::make_unique<TmuxTerminal>("exec " + moxel_command(args), project(), columns, rows);
}

std::unique_ptr<TmuxTerminal> InteractiveFixture::open_in_shell(
    const std::vector<std::string>& args) {
    const std::string records = home.path().string();
    return std::make_unique<TmuxTerminal>(
        moxel_command(args) + "; echo $? > " + shell_quote(records + "/status") + "; stty -a > " +
            shell_quote(records + "/stty") + "; printf 'PROMPT>'; exec sleep 600",
        project());
}

std::string InteractiveFixture::recorded_status() const {
    return read_file(home.path() / "status").value_or("");
}

std::string InteractiveFixture::recorded_stty() const {
    return read_file(home.path() / "stty").value_or("");
}

bool looks_cooked(const std::string& stty) {
    std::set<std::string> words;
    std::istringstream in(stty);
    for (std::string word; in >> word;) words.insert(word);
    for (const char* on : {"icanon", "echo", "isig", "icrnl", "opost"})
        if (!words.contains(on)) return false;
    return true;
}

}  // namespace moxel::testing
