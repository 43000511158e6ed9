// Server-sent-event splitting: 50 MB of provider events delivered in random 1-16 KiB chunks. And
// the cost of one streamed delta in each provider client's reader: a long answer's payloads, as
// each service sends them, read into the message and pushed as events.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "ai/src/providers/anthropic_stream.h"
#include "ai/src/providers/google_stream.h"
#include "ai/src/providers/openai_responses_stream.h"
#include "ai/src/providers/sse.h"

namespace {

// The fixed seed gives the same bytes on every run. The loop stops once the size is reached, so
// the body can run over by at most one delta event and one ping, under 300 bytes together; the
// extra 512 reserved bytes cover that without a reallocation.
std::string event_stream(std::size_t size) {
    std::string body;
    body.reserve(size + 512);
    std::mt19937 random(1);
    // The multi-byte letters can be cut in two by a chunk's edge. The last word carries a
    // backslash and an n, a JSON escape, not a real line break that would end the data line.
    static const char* kWords[] = {"the ", "agent ",       "reads ",        "files ",
                                   "and ", "caf\xc3\xa9 ", "\xe2\x82\xac ", "edits\\n"};
    while (body.size() < size) {
        std::string text;
        for (unsigned n = 1 + random() % 12; n > 0; --n) text += kWords[random() % 8];
        body += "event: content_block_delta\r\n";
        body +=
            R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
            text + "\"}}\r\n\r\n";
        // About one event in 16 is followed by a ping with bare LF line ends, while the deltas use
        // CRLF, so the splitter meets both kinds in one stream.
        if (random() % 16 == 0) body += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
    }
    return body;
}

// The chunks are views into the body and copy nothing, so the body must outlive them. They cover
// it in order without gaps or overlap; an empty body gives none.
std::vector<std::string_view> random_chunks(std::string_view body) {
    std::vector<std::string_view> chunks;
    std::mt19937 random(2);
    for (std::size_t at = 0; at < body.size();) {
        // The random part runs from 0 to 15,360, so lengths go from 1,024 to 16,384 bytes; only
        // the last chunk can be shorter, cut to what is left.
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
        // A fresh buffer per iteration keeps bytes left from one pass out of the next.
        moxel::SseEventBuffer buffer;
        std::vector<std::string> payloads;
        count = 0;
        for (std::string_view chunk : chunks) {
            buffer.append(chunk);
            // Clearing before each take counts a payload once, and the vector keeps its capacity
            // from chunk to chunk.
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

// The generators and the items-per-second figure share this count, but the closing payloads spell
// out their token totals as text (20000, 20001, 20010, 20011), which do not follow a change here.
constexpr int kAnswerDeltas = 20000;

// The text of delta `i` as a JSON string's contents: a few words, some with escapes or
// non-ASCII letters, as model output has them.
std::string delta_text(int i) {
    static const char* kWords[] = {"the ",     "agent ",       "reads ", "files ",
                                   "and ",     "caf\xc3\xa9 ", "\\n",    "\\\"quoted\\\" ",
                                   "\\u00e9 ", "edits "};
    std::string text;
    // Gives two to four words picked without a random generator, so delta i is the same for every
    // provider. For i = 1 there are three, at indexes 7, 0 and 3: the quoted word, "the " and
    // "files ".
    for (int n = 0; n < 2 + i % 3; ++n) text += kWords[(i * 7 + n * 3) % 10];
    return text;
}

// The payloads are bare JSON without event or data lines, so splitting the stream is not part of
// the reader's cost. Two opening payloads, the deltas and three closing ones make 20,005.
std::vector<std::string> anthropic_answer() {
    std::vector<std::string> payloads = {
        R"({"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude","usage":{"input_tokens":10,"output_tokens":1}}})",
        R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"};
    for (int i = 0; i < kAnswerDeltas; ++i)
        payloads.push_back(
            R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
            delta_text(i) + "\"}}");
    payloads.push_back(R"({"type":"content_block_stop","index":0})");
    payloads.push_back(
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":20000}})");
    payloads.push_back(R"({"type":"message_stop"})");
    return payloads;
}

std::vector<std::string> responses_answer() {
    std::vector<std::string> payloads = {
        R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","status":"in_progress"}})",
        R"({"type":"response.output_item.added","sequence_number":1,"output_index":0,"item":{"id":"msg_1","type":"message","status":"in_progress","content":[],"role":"assistant"}})",
        R"({"type":"response.content_part.added","sequence_number":2,"item_id":"msg_1","output_index":0,"content_index":0,"part":{"type":"output_text","annotations":[],"logprobs":[],"text":""}})"};
    // The three opening payloads took sequence numbers 0 to 2, so the deltas carry on from 3 up to
    // 20,002.
    for (int i = 0; i < kAnswerDeltas; ++i)
        payloads.push_back(R"({"type":"response.output_text.delta","sequence_number":)" +
                           std::to_string(i + 3) +
                           R"(,"item_id":"msg_1","output_index":0,"content_index":0,"delta":")" +
                           delta_text(i) + R"(","logprobs":[],"obfuscation":"Xy3"})");
    payloads.push_back(
        R"({"type":"response.output_text.done","item_id":"msg_1","output_index":0,"content_index":0,"text":""})");
    payloads.push_back(
        R"({"type":"response.completed","response":{"id":"resp_1","status":"completed","usage":{"input_tokens":10,"output_tokens":20000,"input_tokens_details":{"cached_tokens":0},"total_tokens":20010}}})");
    return payloads;
}

std::vector<std::string> google_answer() {
    std::vector<std::string> payloads;
    // This format has no separate start or stop events: every payload is a whole response with
    // running usage. Delta 0 reports 1 answer token and 11 in total, the 10 of the prompt
    // included; the payload after the loop continues with 20,001 and 20,011 and alone carries a
    // finish reason.
    for (int i = 0; i < kAnswerDeltas; ++i)
        payloads.push_back(
            R"({"candidates":[{"content":{"parts":[{"text":")" + delta_text(i) +
            R"("}],"role":"model"},"index":0}],"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":)" +
            std::to_string(i + 1) + R"(,"totalTokenCount":)" + std::to_string(i + 11) +
            R"(,"promptTokensDetails":[{"modality":"TEXT","tokenCount":10}]},"modelVersion":"gemini-2.5-flash","responseId":"r1"})");
    payloads.push_back(
        R"({"candidates":[{"content":{"parts":[{"text":"."}],"role":"model"},"finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":20001,"totalTokenCount":20011},"modelVersion":"gemini-2.5-flash","responseId":"r1"})");
    return payloads;
}

// Reads `payloads` with a fresh reader per iteration, in batches as the clients push them. The
// receiving end is dropped: the events are made and queued, their consumer's cost is not counted.
template <class Reader, class Finish>
void read_answer(benchmark::State& state, const std::vector<std::string>& payloads, Finish finish) {
    const moxel::Model model;
    std::size_t blocks = 0;
    for (auto _ : state) {
        // The message and the sender are declared before the reader that works on them, so they
        // are destroyed after it.
        moxel::AssistantMessage message = moxel::new_assistant_output("bench", "bench", "bench");
        auto channel = moxel::make_assistant_event_stream();
        moxel::AssistantEventSender sender = std::move(channel.first);
        { auto dropped = std::move(channel.second); }
        Reader reader(message, sender);
        {
            // The inner scope ends the batch after the last payload and before finish runs.
            const moxel::AssistantEventSender::Batch batch(sender);
            for (const std::string& payload : payloads) (void)reader.handle_payload(payload);
        }
        // The readers' finish methods take different arguments, so each benchmark passes a small
        // lambda that adapts the call.
        finish(reader, model);
        blocks = message.content.size();
        benchmark::DoNotOptimize(message.content.data());
    }
    // Items are text deltas only. The opening and closing payloads and the finish call are timed
    // too, but spread over 20,000 deltas they hardly change the figure.
    state.SetItemsProcessed(state.iterations() * kAnswerDeltas);
    state.counters["blocks"] = static_cast<double>(blocks);
}

void BM_AnthropicReaderLongAnswer(benchmark::State& state) {
    // The payloads are built once, before the timed loop starts, and the temporary vector lives
    // until read_answer returns.
    read_answer<moxel::AnthropicStreamReader>(
        state, anthropic_answer(),
        [](auto& reader, const moxel::Model& model) { reader.finish(model); });
}
BENCHMARK(BM_AnthropicReaderLongAnswer)->Unit(benchmark::kMillisecond);

void BM_ResponsesReaderLongAnswer(benchmark::State& state) {
    read_answer<moxel::ResponsesStreamReader>(
        state, responses_answer(),
        [](auto& reader, const moxel::Model& model) { reader.finish(model, std::nullopt); });
}
BENCHMARK(BM_ResponsesReaderLongAnswer)->Unit(benchmark::kMillisecond);

void BM_GoogleReaderLongAnswer(benchmark::State& state) {
    read_answer<moxel::GoogleStreamReader>(
        state, google_answer(),
        [](auto& reader, const moxel::Model& model) { reader.finish(model); });
}
BENCHMARK(BM_GoogleReaderLongAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
