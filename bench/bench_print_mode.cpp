// The cost of `moxel -p` as a whole process in text mode, against the fake HTTP server of the
// tests declared as provider "fake" in a temporary configuration folder:
// - a one-delta answer that comes at once: what print mode costs beyond the provider, with the
//   new session written (as users run it) and with --no-session;
// - an answer of 20,000 deltas: what streaming costs per delta, from a chat-completions server
//   and from an Anthropic Messages one (provider "fake-anthropic");
// - a tool call whose 2 MB of arguments stream in 50-byte deltas (a model writing a big file):
//   the cost must grow with the bytes streamed, not with their square. Target: under 2 s of CPU.
// - JSON mode on an answer of 20,000 deltas of 6.5 bytes (130 KB, as token streams come): each
//   message_update line carries the partial answer twice (2.5 GB in all), so a line must cost
//   about the copying of its bytes. Target: under 2 s of CPU.
// - launch to first request: from the spawn until the server holds the whole request, what a
//   user waits before the provider can begin (the start-up and the request's set-up).
// - JSON mode's delays: how long after a paced server wrote them a late first delta and the end
//   of the answer are printed. Target: under 5 ms (median).
// Counters: peak resident memory and CPU time of the child alone (from wait4).
// MOXEL_BENCH_BINARY, when set, names the executable to run instead of the one built here (to
// compare two builds on the same load).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_cost.h"
#include "platform/src/json.h"
#include "platform/testing/fake_http_server.h"
#include "platform/testing/temp_dir.h"

namespace {

using moxel::Json;
using moxel::testing::FakeHttpServer;

std::string delta(const std::string& content) {
    Json chunk{
        {"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", content}}}}})}};
    return "data: " + moxel::to_json_text(chunk) + "\n\n";
}

std::string answer_of(std::size_t deltas) {
    std::string body;
    for (std::size_t i = 0; i < deltas; ++i) body += delta(i % 10 == 9 ? "word\n" : "word ");
    Json end{
        {"choices",
         Json::array({Json{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})}};
    return body + "data: " + moxel::to_json_text(end) + "\n\ndata: [DONE]\n\n";
}

// An answer of `deltas` deltas of 6.5 bytes on average, a line break now and then.
std::string token_answer_of(std::size_t deltas) {
    std::string body;
    for (std::size_t i = 0; i < deltas; ++i)
        body += delta(i % 2 == 0 ? "token " : i % 10 == 9 ? "tokens\n" : "tokens ");
    Json end{
        {"choices",
         Json::array({Json{{"index", 0}, {"delta", Json::object()}, {"finish_reason", "stop"}}})}};
    return body + "data: " + moxel::to_json_text(end) + "\n\ndata: [DONE]\n\n";
}

// The same answer as the Anthropic Messages API streams it.
std::string anthropic_answer_of(std::size_t deltas) {
    auto event = [](std::string_view name, const Json& data) {
        return "event: " + std::string(name) + "\ndata: " + moxel::to_json_text(data) + "\n\n";
    };
    std::string body =
        event("message_start",
              Json{{"type", "message_start"},
                   {"message", Json{{"id", "msg_1"}, {"usage", Json{{"input_tokens", 10}}}}}});
    body += event("content_block_start", Json{{"type", "content_block_start"},
                                              {"index", 0},
                                              {"content_block", Json{{"type", "text"}}}});
    for (std::size_t i = 0; i < deltas; ++i)
        body += event("content_block_delta",
                      Json{{"type", "content_block_delta"},
                           {"index", 0},
                           {"delta", Json{{"type", "text_delta"},
                                          {"text", i % 10 == 9 ? "word\n" : "word "}}}});
    body += event("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}});
    body += event("message_delta", Json{{"type", "message_delta"},
                                        {"delta", Json{{"stop_reason", "end_turn"}}},
                                        {"usage", Json{{"output_tokens", deltas}}}});
    return body + event("message_stop", Json{{"type", "message_stop"}});
}

// The same answer as the OpenAI Responses API streams it.
std::string responses_answer_of(std::size_t deltas) {
    auto event = [](std::string_view name, const Json& data) {
        return "event: " + std::string(name) + "\ndata: " + moxel::to_json_text(data) + "\n\n";
    };
    std::string body = event("response.created",
                             Json{{"type", "response.created"},
                                  {"response", Json{{"id", "resp_1"}, {"status", "in_progress"}}}});
    body +=
        event("response.output_item.added",
              Json{{"type", "response.output_item.added"},
                   {"output_index", 0},
                   {"item", Json{{"type", "message"}, {"id", "msg_1"}, {"role", "assistant"}}}});
    body += event("response.content_part.added",
                  Json{{"type", "response.content_part.added"},
                       {"output_index", 0},
                       {"part", Json{{"type", "output_text"}, {"text", ""}}}});
    std::string text;
    for (std::size_t i = 0; i < deltas; ++i) {
        const char* piece = i % 10 == 9 ? "word\n" : "word ";
        text += piece;
        body += event(
            "response.output_text.delta",
            Json{{"type", "response.output_text.delta"}, {"output_index", 0}, {"delta", piece}});
    }
    body += event("response.output_text.done",
                  Json{{"type", "response.output_text.done"}, {"output_index", 0}, {"text", text}});
    body += event(
        "response.output_item.done",
        Json{{"type", "response.output_item.done"},
             {"output_index", 0},
             {"item",
              Json{{"type", "message"},
                   {"id", "msg_1"},
                   {"role", "assistant"},
                   {"content", Json::array({Json{{"type", "output_text"}, {"text", text}}})}}}});
    return body + event("response.completed",
                        Json{{"type", "response.completed"},
                             {"response", Json{{"id", "resp_1"},
                                               {"status", "completed"},
                                               {"usage", Json{{"input_tokens", 10},
                                                              {"output_tokens", deltas},
                                                              {"total_tokens", deltas + 10}}}}}});
}

// A `write` call of `content_bytes` of content, its argument text in `piece`-byte deltas, as a
// chat-completions server streams it; the answer after the tool result is one word.
std::string tool_call_answer_of(std::size_t content_bytes, std::size_t piece) {
    const std::string arguments = moxel::to_json_text(
        Json{{"path", "written.txt"}, {"content", std::string(content_bytes, 'x')}});
    auto call_delta = [](const Json& call) {
        Json chunk{
            {"choices", Json::array({Json{{"index", 0},
                                          {"delta", Json{{"tool_calls", Json::array({call})}}}}})}};
        return "data: " + moxel::to_json_text(chunk) + "\n\n";
    };
    std::string body = call_delta(Json{{"index", 0},
                                       {"id", "call_1"},
                                       {"type", "function"},
                                       {"function", Json{{"name", "write"}, {"arguments", ""}}}});
    for (std::size_t at = 0; at < arguments.size(); at += piece)
        body += call_delta(
            Json{{"index", 0}, {"function", Json{{"arguments", arguments.substr(at, piece)}}}});
    Json end{{"choices",
              Json::array({Json{
                  {"index", 0}, {"delta", Json::object()}, {"finish_reason", "tool_calls"}}})}};
    return body + "data: " + moxel::to_json_text(end) + "\n\ndata: [DONE]\n\n";
}

using moxel::bench::ChildCost;

std::string moxel_binary() {
    const char* chosen = std::getenv("MOXEL_BENCH_BINARY");
    return chosen && *chosen ? chosen : MOXEL_BINARY;
}

// A configuration folder that declares the server, and a project folder to run in.
class PrintRun {
  public:
    PrintRun() {
        Json models{
            {"providers",
             Json{
                 {"fake", Json{{"baseUrl", server.url() + "/v1"},
                               {"apiKey", "bench-key"},
                               {"models", Json::array({Json{{"id", "fake-model"}}})}}},
                 {"fake-anthropic", Json{{"baseUrl", server.url()},
                                         {"api", "anthropic-messages"},
                                         {"apiKey", "bench-key"},
                                         {"models", Json::array({Json{{"id", "fake-model"}}})}}},
                 {"fake-responses", Json{{"baseUrl", server.url() + "/v1"},
                                         {"api", "openai-responses"},
                                         {"apiKey", "bench-key"},
                                         {"models", Json::array({Json{{"id", "fake-model"}}})}}}}}};
        std::filesystem::create_directories(dir.path() / "config");
        std::filesystem::create_directories(dir.path() / "project");
        std::ofstream(dir.path() / "config" / "models.json") << moxel::to_json_text(models);
        env_texts = {"HOME=" + dir.path().string(),
                     "MOXEL_CONFIG_DIR=" + (dir.path() / "config").string()};
        if (const char* path = std::getenv("PATH"))
            env_texts.push_back(std::string("PATH=") + path);
    }

    // Starts one `moxel -p`, stdin, stdout and stderr on the null device.
    pid_t start(bool session, const std::string& provider = "fake", bool json = false) {
        std::vector<std::string> argv{moxel_binary(), "--provider", provider, "--model",
                                      "fake-model"};
        if (!session) argv.push_back("--no-session");
        if (json) argv.insert(argv.end(), {"--mode", "json"});
        argv.insert(argv.end(), {"-p", "hello"});
        return moxel::bench::spawn_child(std::move(argv), env_texts,
                                         (dir.path() / "project").string());
    }

    ChildCost run_once(bool session, const std::string& provider, bool json = false) {
        return moxel::bench::wait_child(start(session, provider, json));
    }

    moxel::testing::TempDir dir;
    FakeHttpServer server;
    std::vector<std::string> env_texts;
};

void run_print_mode(benchmark::State& state, const std::string& body, bool session = true,
                    const std::string& provider = "fake",
                    const std::optional<std::string>& then = std::nullopt, bool json = false) {
    PrintRun run;
    long peak_kib = 0;
    double cpu_ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        run.server.respond(moxel::testing::sse_response(body));
        if (then) run.server.respond(moxel::testing::sse_response(*then));
        state.ResumeTiming();
        const ChildCost cost = run.run_once(session, provider, json);
        if (cost.peak_kib < 0) {
            state.SkipWithError("moxel -p failed");
            return;
        }
        peak_kib = std::max(peak_kib, cost.peak_kib);
        cpu_ms += cost.cpu_ms;
    }
    state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["child_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

void BM_PrintModeLaunchToFirstRequest(benchmark::State& state) {
    PrintRun run;
    const std::string body = answer_of(1);
    std::size_t requests = 0;
    for (auto _ : state) {
        run.server.respond(moxel::testing::sse_response(body));
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = run.start(true);
        const bool received = child >= 0 && run.server.wait_for_requests(++requests);
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
        if (moxel::bench::wait_child(child).peak_kib < 0 || !received) {
            state.SkipWithError("moxel -p failed");
            return;
        }
        state.SetIterationTime(waited.count());
    }
}

void BM_PrintModeImmediateAnswer(benchmark::State& state) { run_print_mode(state, answer_of(1)); }
void BM_PrintModeImmediateAnswerNoSession(benchmark::State& state) {
    run_print_mode(state, answer_of(1), false);
}
void BM_PrintModeAnswerOf20000Deltas(benchmark::State& state) {
    run_print_mode(state, answer_of(20000));
}
void BM_PrintModeToolCallOf2MBIn50ByteDeltas(benchmark::State& state) {
    run_print_mode(state, tool_call_answer_of(2 << 20, 50), false, "fake", answer_of(1));
}
void BM_JsonModeAnswerOf20000Deltas(benchmark::State& state) {
    run_print_mode(state, token_answer_of(20000), false, "fake", std::nullopt, true);
}
void BM_PrintModeAnthropicAnswerOf20000Deltas(benchmark::State& state) {
    run_print_mode(state, anthropic_answer_of(20000), true, "fake-anthropic");
}

// What one delta costs: (CPU of a 20,000-delta answer - CPU of a one-delta answer) / 20,000, with
// --no-session, the server writing the stream in 64 KiB pieces as fast as the socket takes them.
// The runs alternate, long and short, nine of each; the medians are compared (target: 1.5 us).
// The same difference of the fastest runs is reported beside it: CPU time on a shared machine
// varies with what runs next to the two threads of a run (the provider's and the agent's), and
// the fastest runs show the cost with the least of that.
void run_delta_cost(benchmark::State& state, std::string (*answer)(std::size_t),
                    const std::string& provider) {
    constexpr std::size_t long_deltas = 20000;
    constexpr int runs = 9;
    PrintRun run;
    const std::string short_body = answer(1);
    const std::string long_body = answer(long_deltas);
    const moxel::testing::Replay pieces{.chunk_size = 64 * 1024};
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (auto _ : state) {
        std::vector<double> short_ms, long_ms;
        long peak_kib = 0;
        for (int i = 0; i < runs; ++i) {
            for (const std::string* body : {&short_body, &long_body}) {
                run.server.respond(moxel::testing::sse_response(*body, pieces));
                const ChildCost cost = run.run_once(false, provider);
                if (cost.peak_kib < 0) {
                    state.SkipWithError("moxel -p failed");
                    return;
                }
                peak_kib = std::max(peak_kib, cost.peak_kib);
                (body == &short_body ? short_ms : long_ms).push_back(cost.cpu_ms);
            }
        }
        const double short_median = median(short_ms), long_median = median(long_ms);
        state.counters["one_delta_cpu_ms"] = short_median;
        state.counters["long_cpu_ms"] = long_median;
        state.counters["us_per_delta"] =
            (long_median - short_median) * 1000.0 / static_cast<double>(long_deltas);
        const double short_least = *std::min_element(short_ms.begin(), short_ms.end());
        const double long_least = *std::min_element(long_ms.begin(), long_ms.end());
        state.counters["us_per_delta_fastest"] =
            (long_least - short_least) * 1000.0 / static_cast<double>(long_deltas);
        state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    }
}

void BM_PrintModeDeltaCostCompletions(benchmark::State& state) {
    run_delta_cost(state, answer_of, "fake");
}
void BM_PrintModeDeltaCostAnthropic(benchmark::State& state) {
    run_delta_cost(state, anthropic_answer_of, "fake-anthropic");
}
void BM_PrintModeDeltaCostResponses(benchmark::State& state) {
    run_delta_cost(state, responses_answer_of, "fake-responses");
}

using Clock = std::chrono::steady_clock;

// One Anthropic answer from a server on 127.0.0.1 that writes it as a provider paces it, chunked:
// the head with the message's start; 5 ms later the first text delta; 30 ms later the last
// delta with the closing events; at once after that the chunked body's end. It keeps the times
// of those writes.
class PacedServer {
  public:
    PacedServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PacedServer() { ::close(listener_); }
    PacedServer(const PacedServer&) = delete;
    PacedServer& operator=(const PacedServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Answers one request; false when none came within 30 s.
    bool serve_one() {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 30000) != 1) return false;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return false;
        const bool served = read_request(fd) && answer(fd);
        ::close(fd);
        return served;
    }

    Clock::time_point delta_sent, end_sent;

  private:
    static bool read_request(int fd) {
        std::string request;
        char buffer[65536];
        std::optional<std::size_t> total;
        while (!total || request.size() < *total) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            request.append(buffer, static_cast<std::size_t>(got));
            const std::size_t head_end = request.find("\r\n\r\n");
            if (!total && head_end != std::string::npos) {
                std::size_t length = 0;
                for (const char* name : {"content-length: ", "Content-Length: "})
                    if (const std::size_t at = request.find(name); at < head_end)
                        length = std::stoul(request.substr(at + std::string_view(name).size()));
                total = head_end + 4 + length;
            }
        }
        return true;
    }

    static bool send_text(int fd, std::string_view text) {
        while (!text.empty()) {
            const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    static std::string chunk(const std::string& events) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", events.size());
        return size + events + "\r\n";
    }

    static std::string event(std::string_view name, const Json& data) {
        return "event: " + std::string(name) + "\ndata: " + moxel::to_json_text(data) + "\n\n";
    }

    static std::string text_delta(std::string_view text) {
        return event("content_block_delta",
                     Json{{"type", "content_block_delta"},
                          {"index", 0},
                          {"delta", Json{{"type", "text_delta"}, {"text", text}}}});
    }

    bool answer(int fd) {
        const std::string start =
            event("message_start",
                  Json{{"type", "message_start"},
                       {"message", Json{{"id", "msg_1"}, {"usage", Json{{"input_tokens", 10}}}}}}) +
            event("content_block_start", Json{{"type", "content_block_start"},
                                              {"index", 0},
                                              {"content_block", Json{{"type", "text"}}}});
        const std::string end =
            text_delta(" LAST-DELTA") +
            event("content_block_stop", Json{{"type", "content_block_stop"}, {"index", 0}}) +
            event("message_delta", Json{{"type", "message_delta"},
                                        {"delta", Json{{"stop_reason", "end_turn"}}},
                                        {"usage", Json{{"output_tokens", 2}}}}) +
            event("message_stop", Json{{"type", "message_stop"}});
        if (!send_text(fd,
                       "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n" +
                           chunk(start)))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        delta_sent = Clock::now();
        if (!send_text(fd, chunk(text_delta("FIRST-DELTA")))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        end_sent = Clock::now();
        if (!send_text(fd, chunk(end))) return false;
        if (!send_text(fd, "0\r\n\r\n")) return false;
        // Held open until the client is done with it, as a kept-alive connection would be.
        char scratch[256];
        pollfd readable{fd, POLLIN, 0};
        while (::poll(&readable, 1, 10000) == 1 && ::recv(fd, scratch, sizeof scratch, 0) > 0) {
        }
        return true;
    }

    int listener_ = -1;
    int port_ = 0;
};

// `moxel --mode json -p` against the paced server: from each write to the line that shows it on
// moxel's standard output (the first delta's message_update, and agent_end), in milliseconds.
void BM_JsonModeDelayOfDeltaAndEnd(benchmark::State& state) {
    constexpr int runs = 15;
    PrintRun run;
    PacedServer paced;
    Json models{{"providers",
                 Json{{"paced", Json{{"baseUrl", paced.url()},
                                     {"api", "anthropic-messages"},
                                     {"apiKey", "bench-key"},
                                     {"models", Json::array({Json{{"id", "fake-model"}}})}}}}}};
    std::ofstream(run.dir.path() / "config" / "models.json") << moxel::to_json_text(models);
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (auto _ : state) {
        std::vector<double> delta_ms, end_ms;
        for (int i = 0; i < runs; ++i) {
            int out[2];
            if (::pipe2(out, O_CLOEXEC) != 0) return state.SkipWithError("no pipe");
            const pid_t child = moxel::bench::spawn_child(
                {moxel_binary(), "--provider", "paced", "--model", "fake-model", "--no-session",
                 "--mode", "json", "-p", "hello"},
                run.env_texts, (run.dir.path() / "project").string(), out[1]);
            ::close(out[1]);
            std::jthread server([&] { paced.serve_one(); });
            std::string output;
            std::optional<Clock::time_point> delta_seen, end_seen;
            char buffer[65536];
            for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) {
                const auto now = Clock::now();
                output.append(buffer, static_cast<std::size_t>(got));
                if (!delta_seen && output.find("FIRST-DELTA") != std::string::npos)
                    delta_seen = now;
                if (!end_seen && output.find("\"agent_end\"") != std::string::npos) end_seen = now;
            }
            ::close(out[0]);
            server.join();
            if (moxel::bench::wait_child(child).peak_kib < 0 || !delta_seen || !end_seen)
                return state.SkipWithError("moxel --mode json failed");
            delta_ms.push_back(
                std::chrono::duration<double, std::milli>(*delta_seen - paced.delta_sent).count());
            end_ms.push_back(
                std::chrono::duration<double, std::milli>(*end_seen - paced.end_sent).count());
        }
        state.counters["delta_median_ms"] = median(delta_ms);
        state.counters["delta_max_ms"] = *std::max_element(delta_ms.begin(), delta_ms.end());
        state.counters["end_median_ms"] = median(end_ms);
        state.counters["end_max_ms"] = *std::max_element(end_ms.begin(), end_ms.end());
    }
}

BENCHMARK(BM_JsonModeDelayOfDeltaAndEnd)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_PrintModeDeltaCostCompletions)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PrintModeDeltaCostAnthropic)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PrintModeDeltaCostResponses)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_PrintModeLaunchToFirstRequest)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK(BM_PrintModeImmediateAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PrintModeImmediateAnswerNoSession)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_PrintModeAnswerOf20000Deltas)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);
BENCHMARK(BM_PrintModeToolCallOf2MBIn50ByteDeltas)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_JsonModeAnswerOf20000Deltas)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PrintModeAnthropicAnswerOf20000Deltas)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace
