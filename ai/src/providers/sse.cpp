#include "ai/src/providers/sse.h"

#include <cstring>

#include "platform/src/utf8.h"

namespace moxel {

namespace {

bool is_ascii(std::string_view text) {
    const char* p = text.data();
    std::size_t n = text.size();
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ull) return false;
        p += 8;
        n -= 8;
    }
    while (n--)
        if (static_cast<unsigned char>(*p++) & 0x80) return false;
    return true;
}

}  // namespace

std::optional<std::string> sse_data_payload(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("data:")) return std::nullopt;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    if (is_ascii(line) || is_valid_utf8(line)) return std::string(line);
    return decode_utf8_lossy(line);
}

bool SseEventBuffer::take_data_payloads(std::vector<std::string>& payloads, std::size_t max_line) {
    const char* data = bytes_.data();
    std::size_t line_start = 0;
    std::size_t search_from = scanned_;
    while (search_from < bytes_.size()) {
        const void* feed = std::memchr(data + search_from, '\n', bytes_.size() - search_from);
        if (!feed) break;
        std::size_t line_end = static_cast<const char*>(feed) - data;
        if (line_end - line_start > max_line) return false;
        if (auto payload =
                sse_data_payload(std::string_view(data + line_start, line_end - line_start))) {
            payloads.push_back(std::move(*payload));
        }
        line_start = search_from = line_end + 1;
    }
    bytes_.erase(0, line_start);
    scanned_ = bytes_.size();
    return bytes_.size() <= max_line;
}

std::vector<std::string> take_sse_data_payloads(SseEventBuffer& buffer) {
    std::vector<std::string> payloads;
    buffer.take_data_payloads(payloads);
    return payloads;
}

}  // namespace moxel
