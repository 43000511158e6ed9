// A long streamed answer: 20,000 text deltas building a 200 kB message, pushed as the provider
// clients push them (with their live message). Every event arrives with the whole partial
// message, so the cost per event must stay flat as the message grows.
#include <benchmark/benchmark.h>

#include "agent/src/run.h"
#include "ai/src/event_stream.h"

namespace moxel {
namespace {

constexpr int kDeltas = 20000;
// Ten bytes a delta: 20,000 of them make the 200 kB message.
const std::string kDelta(10, 'x');

// Plays one whole answer into the sender: start, block start, the deltas, block end, done. One
// message object is changed in place and passed along with each event, and its text block is added
// before the events that refer to index 0.
void produce(const AssistantEventSender& sender, int deltas) {
    AssistantMessage message = new_assistant_output("bench", "bench", "bench");
    sender.push(AssistantMessageEvent::start(), message);
    message.content.push_back(TextContent{});
    sender.push(AssistantMessageEvent::block_start(AssistantEventKind::TextStart, 0), message);
    for (int i = 0; i < deltas; ++i) {
        // Append first, then push: the message that goes with a delta already contains that delta.
        message.content[0].as_text()->text.append(kDelta);
        sender.push_delta(AssistantEventKind::TextDelta, 0, kDelta, message);
    }
    sender.push(AssistantMessageEvent::block_end(AssistantEventKind::TextEnd, 0,
                                                 message.content[0].as_text()->text),
                message);
    sender.push(AssistantMessageEvent::done("stop", message));
}

void BM_EventStreamLongAnswer(benchmark::State& state) {
    const int deltas = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto [sender, stream] = make_assistant_event_stream();
        // Producer and reader share this thread, so the whole answer is pushed and the sender
        // closed before the first read; the queue must be able to hold all the events.
        produce(sender, deltas);
        sender.close();
        std::size_t last_size = 0;
        // The start event is pushed with no content block yet, hence the check before content[0].
        while (auto event = stream.next())
            if (!event->message.content.empty())
                last_size = event->message.content[0].as_text()->text.size();
        benchmark::DoNotOptimize(last_size);
    }
    // Counts deltas, not answers, so the rates of the 5,000 and 20,000 runs compare directly: a
    // flat cost per event shows as the same items per second.
    state.SetItemsProcessed(state.iterations() * deltas);
}
BENCHMARK(BM_EventStreamLongAnswer)->Arg(kDeltas / 4)->Arg(kDeltas)->Unit(benchmark::kMillisecond);

void BM_AgentLoopLongAnswer(benchmark::State& state) {
    const int deltas = static_cast<int>(state.range(0));
    for (auto _ : state) {
        AgentConfig config;
        config.stream_fn = [deltas](Model, StreamContext, StreamOptions) {
            auto [sender, stream] = make_assistant_event_stream();
            produce(sender, deltas);
            // A structured binding is not moved implicitly on return, so the move has to be
            // spelled out.
            return std::move(stream);
        };
        Agent agent(std::move(config));
        std::size_t events = 0;
        // Subscribed before the loop runs, so that handing each event to a listener is part of the
        // measured cost.
        agent.subscribe([&](const AgentEvent&) { ++events; });
        agent.append_user_message("go");
        run_agent_loop(agent, CancelToken());
        benchmark::DoNotOptimize(events);
    }
    state.SetItemsProcessed(state.iterations() * deltas);
}
BENCHMARK(BM_AgentLoopLongAnswer)->Arg(kDeltas / 2)->Arg(kDeltas)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace moxel
