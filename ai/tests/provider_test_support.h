#pragma once
// What the provider client tests share: draining a stream, naming its events, a keyed request.
#include <string>
#include <vector>

#include "ai/src/event_stream.h"
#include "ai/src/stream.h"

namespace moxel::testing {

inline std::vector<AssistantMessageEvent> collect(AssistantEventStream stream) {
    std::vector<AssistantMessageEvent> events;
    while (auto event = stream.next()) events.push_back(std::move(*event));
    return events;
}

inline std::vector<std::string> kinds(const std::vector<AssistantMessageEvent>& events) {
    std::vector<std::string> names;
    for (const auto& e : events) names.emplace_back(assistant_event_kind_name(e.kind));
    return names;
}

inline StreamOptions keyed_options(std::string key) {
    StreamOptions options = StreamOptions::defaults();
    options.api_key = std::move(key);
    return options;
}

}  // namespace moxel::testing
