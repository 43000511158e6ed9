// The scripted provider of scripts/demo: a chat-completions server on 127.0.0.1 that first asks
// for the `bash` tool to run `ls` and then answers, so that the agent can be watched at work
// without a model or a key. Prints its port on the first line of stdout and serves until SIGINT
// or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "platform/src/json.h"
#include "platform/testing/fake_http_server.h"

namespace {

using moxel::Json;

std::string event(const Json& chunk) { return "data: " + moxel::to_json_text(chunk) + "\n\n"; }

Json choice(Json delta, const char* finish_reason = nullptr) {
    Json one{{"index", 0}, {"delta", std::move(delta)}};
    if (finish_reason) one["finish_reason"] = finish_reason;
    return Json{{"choices", Json::array({std::move(one)})}};
}

std::string list_folder() {
    Json call{{"index", 0},
              {"id", "call_demo_1"},
              {"type", "function"},
              {"function", Json{{"name", "bash"}, {"arguments", R"({"command":"ls"})"}}}};
    return event(choice(Json{{"role", "assistant"}, {"tool_calls", Json::array({call})}},
                        "tool_calls")) +
           "data: [DONE]\n\n";
}

std::string answer() {
    const std::string text =
        "I ran `ls` with the bash tool and read its output: this project holds a README and a "
        "small Python script. (A scripted answer: the demo provider runs no model.)";
    std::string body = event(choice(Json{{"role", "assistant"}, {"content", ""}}));
    // A few words per delta, the way a model streams.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find(' ', at + 12);
        end = end == std::string::npos ? text.size() : end;
        body += event(choice(Json{{"content", text.substr(at, end - at)}}));
        at = end;
    }
    return body + event(choice(Json::object(), "stop")) + "data: [DONE]\n\n";
}

}  // namespace

int main() {
    // Blocked before the server's threads start, so that only sigwait below takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    moxel::testing::FakeHttpServer server;
    server.respond(moxel::testing::sse_response(list_folder()));
    server.respond(moxel::testing::sse_response(answer()));
    std::printf("%d\n", server.port());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
