// The server-sent-event splitter: chunked any way, the body gives the same payloads as when it
// arrives whole, and each payload is what sse_data_payload makes of its line.
#include "ai/src/providers/sse.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> payloads_of(std::string_view body, unsigned pattern) {
    moxel::SseEventBuffer buffer;
    std::vector<std::string> payloads;
    std::size_t at = 0;
    for (unsigned step = 0; at < body.size(); ++step) {
        const std::size_t length = pattern == 0 ? body.size() : 1 + ((pattern >> (step % 8)) & 15);
        buffer.append(body.substr(at, length));
        at += std::min(length, body.size() - at);
        buffer.take_data_payloads(payloads);
    }
    return payloads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto whole = payloads_of(body, 0);
    if (payloads_of(body, data[0] | 1) != whole) std::abort();

    std::vector<std::string> expected;
    std::size_t start = 0;
    for (std::size_t end = body.find('\n'); end != std::string_view::npos;
         end = body.find('\n', start)) {
        if (auto payload = moxel::sse_data_payload(body.substr(start, end - start)))
            expected.push_back(std::move(*payload));
        start = end + 1;
    }
    if (expected != whole) std::abort();
    return 0;
}
