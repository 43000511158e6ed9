// The terminal input decoder: whatever the bytes and however the reads cut them (whole, in two
// at every point, byte by byte), it gives the same keys and pastes, and never crashes. No time
// passes between the reads; the waiting sequence left at the end is resolved as the caller's
// timer would.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "tui/src/input/terminal_input.h"

namespace {

// Above this many bytes, the two-piece cuts are taken at this many points spread evenly.
constexpr std::size_t kEveryCutUpTo = 1024;

void describe(std::string& out, const moxel::TerminalEvent& event) {
    std::visit(
        [&](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, moxel::KeyEvent>) {
                out += "key ";
                out += std::to_string(e.key.name.size()) + ":" + e.key.name;
                out += e.key.ctrl ? " ctrl" : "";
                out += e.key.alt ? " alt" : "";
                out += e.key.shift ? " shift" : "";
                out += e.key.super ? " super" : "";
                if (e.text) out += " text " + std::to_string(e.text->size()) + ":" + *e.text;
            } else {
                const std::string text = e.text();
                out += "paste " + std::to_string(text.size()) + ":" + text;
                if (e.refused_bytes != 0) out += " refused " + std::to_string(e.refused_bytes);
            }
        },
        event);
    out += '\n';
}

// The events of `bytes` read in the pieces that `cuts` (ascending offsets) make.
std::string events_of(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    moxel::InputDecoder decoder;
    std::string out;
    std::size_t from = 0;
    auto feed = [&](std::size_t to) {
        for (const auto& event : decoder.feed(bytes.substr(from, to - from))) describe(out, event);
        from = to;
    };
    for (std::size_t cut : cuts) feed(cut);
    feed(bytes.size());
    if (decoder.has_pending())
        for (const auto& event : decoder.flush_pending()) describe(out, event);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string whole = events_of(bytes, {});

    const std::size_t step = std::max<std::size_t>(1, size / kEveryCutUpTo);
    for (std::size_t cut = 1; cut < size; cut += step)
        if (events_of(bytes, {cut}) != whole) std::abort();

    std::vector<std::size_t> every_byte;
    for (std::size_t cut = 1; cut < size; ++cut) every_byte.push_back(cut);
    if (events_of(bytes, every_byte) != whole) std::abort();
    return 0;
}
