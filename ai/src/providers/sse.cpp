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

// The payload of a line as it stands in the line, before any UTF-8 repair.
std::optional<std::string_view> raw_data_payload(std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("data:")) return std::nullopt;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    return line;
}

bool is_clean_utf8(std::string_view text) { return is_ascii(text) || is_valid_utf8(text); }

}  // namespace

std::optional<std::string> sse_data_payload(std::string_view line) {
    auto payload = raw_data_payload(line);
    if (!payload) return std::nullopt;
    if (is_clean_utf8(*payload)) return std::string(*payload);
    return decode_utf8_lossy(*payload);
}

SseEventBuffer::Taken SseEventBuffer::take_data_payloads(
    const std::function<bool(std::string_view payload)>& on_payload, std::size_t max_line) {
    const char* data = bytes_.data();
    std::size_t line_start = 0;
    std::size_t search_from = scanned_;
    Taken taken = Taken::All;
    while (search_from < bytes_.size()) {
        const void* feed = std::memchr(data + search_from, '\n', bytes_.size() - search_from);
        if (!feed) break;
        std::size_t line_end = static_cast<const char*>(feed) - data;
        if (line_end - line_start > max_line) return Taken::LineTooLong;
        const auto payload =
            raw_data_payload(std::string_view(data + line_start, line_end - line_start));
        line_start = search_from = line_end + 1;
        if (!payload) continue;
        std::string_view text = *payload;
        if (!is_clean_utf8(text)) {
            decoded_ = decode_utf8_lossy(text);
            text = decoded_;
        }
        if (!on_payload(text)) {
            taken = Taken::Stopped;
            break;
        }
    }
    bytes_.erase(0, line_start);
    scanned_ = taken == Taken::Stopped ? 0 : bytes_.size();
    if (taken == Taken::All && bytes_.size() > max_line) return Taken::LineTooLong;
    return taken;
}

bool SseEventBuffer::take_data_payloads(std::vector<std::string>& payloads, std::size_t max_line) {
    return take_data_payloads(
               [&](std::string_view payload) {
                   payloads.emplace_back(payload);
                   return true;
               },
               max_line) == Taken::All;
}

std::vector<std::string> take_sse_data_payloads(SseEventBuffer& buffer) {
    std::vector<std::string> payloads;
    buffer.take_data_payloads(payloads);
    return payloads;
}

}  // namespace moxel
