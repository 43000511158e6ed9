// Server-sent-event splitting: 50 MB of provider events delivered in random 1-16 KiB chunks.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ai/src/providers/sse.h"

namespace {

std::string event_stream(std::size_t size) {
    std::string body;
    body.reserve(size + 512);
    std::mt19937 random(1);
    static const char* kWords[] = {"the ", "agent ",       "reads ",        "files ",
                                   "and ", "caf\xc3\xa9 ", "\xe2\x82\xac ", "edits\\n"};
    while (body.size() < size) {
        std::string text;
        for (unsigned n = 1 + random() % 12; n > 0; --n) text += kWords[random() % 8];
        body += "event: content_block_delta\r\n";
        body +=
            R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
            text + "\"}}\r\n\r\n";
        if (random() % 16 == 0) body += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
    }
    return body;
}

std::vector<std::string_view> random_chunks(std::string_view body) {
    std::vector<std::string_view> chunks;
    std::mt19937 random(2);
    for (std::size_t at = 0; at < body.size();) {
        std::size_t length =
            std::min<std::size_t>(1024 + random() % (15 * 1024 + 1), body.size() - at);
        chunks.push_back(body.substr(at, length));
        at += length;
    }
    return chunks;
}

void BM_SseSplit50MB(benchmark::State& state) {
    const std::string body = event_stream(50u << 20);
    const auto chunks = random_chunks(body);
    std::size_t count = 0;
    for (auto _ : state) {
        moxel::SseEventBuffer buffer;
        std::vector<std::string> payloads;
        count = 0;
        for (std::string_view chunk : chunks) {
            buffer.append(chunk);
            payloads.clear();
            buffer.take_data_payloads(payloads);
            count += payloads.size();
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["payloads"] = static_cast<double>(count);
}
BENCHMARK(BM_SseSplit50MB)->Unit(benchmark::kMillisecond);

}  // namespace
