/*
 * Cuts a response body into lines and hands on the payload of each "data:" line. Complete lines
 * are read in place, either from the incoming chunk or from the kept bytes, and only an unfinished
 * last line is stored until more arrives. The count of bytes already searched travels with that
 * rest, so a long line spread over many chunks is not searched again from its start. Text is
 * copied for repair only when its UTF-8 is invalid.
 */
#include "ai/src/providers/sse.h"

#include <cstring>

#include "platform/src/utf8.h"

namespace moxel {

namespace {

// Tests eight bytes at a time: the mask picks the top bit of each byte, which is zero in ASCII.
// memcpy loads the word without requiring an aligned address. The last 0 to 7 bytes are tested
// singly.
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
    // Only one blank belongs to the format: "data:  x" yields " x". A line of "data: " yields
    // nothing.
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

SseEventBuffer::Taken SseEventBuffer::scan_lines(
    std::string_view text, std::size_t search_from,
    const std::function<bool(std::string_view payload)>& on_payload, std::size_t max_line,
    std::size_t& taken_bytes) {
    taken_bytes = 0;
    while (search_from < text.size()) {
        const void* feed = std::memchr(text.data() + search_from, '\n', text.size() - search_from);
        if (!feed) break;
        const std::size_t line_end = static_cast<const char*>(feed) - text.data();
        // Measured from the start of the line, not from search_from, which can lie further on when
        // the line began in an earlier chunk.
        if (line_end - taken_bytes > max_line) return Taken::LineTooLong;
        const auto payload = raw_data_payload(text.substr(taken_bytes, line_end - taken_bytes));
        // Moved past the line before the payload is handed on, so a line whose payload stops the
        // scan still counts as taken.
        taken_bytes = search_from = line_end + 1;
        if (!payload) continue;
        std::string_view payload_text = *payload;
        if (!is_clean_utf8(payload_text)) {
            // The repaired text lives in a member that the next invalid payload overwrites, so a
            // callback must copy what it wants to keep.
            decoded_ = decode_utf8_lossy(payload_text);
            payload_text = decoded_;
        }
        if (!on_payload(payload_text)) return Taken::Stopped;
    }
    return Taken::All;
}

SseEventBuffer::Taken SseEventBuffer::take_data_payloads(
    const std::function<bool(std::string_view payload)>& on_payload, std::size_t max_line) {
    std::size_t taken_bytes = 0;
    const Taken taken = scan_lines(bytes_, scanned_, on_payload, max_line, taken_bytes);
    if (taken == Taken::LineTooLong) return taken;
    bytes_.erase(0, taken_bytes);
    // After All the rest holds no line feed, so the next search starts at its end: from "data:
    // a\ndat" the 3 bytes "dat" remain and scanned_ is 3. After a stop the rest was not searched,
    // so nothing is known about it.
    scanned_ = taken == Taken::Stopped ? 0 : bytes_.size();
    // Catches a line that is already too long though its line feed has not come; otherwise the
    // buffer could grow without end.
    if (taken == Taken::All && bytes_.size() > max_line) return Taken::LineTooLong;
    return taken;
}

SseEventBuffer::Taken SseEventBuffer::take_data_payloads_with(
    std::string_view chunk, const std::function<bool(std::string_view payload)>& on_payload,
    std::size_t max_line) {
    if (!bytes_.empty()) {
        append(chunk);
        return take_data_payloads(on_payload, max_line);
    }
    // Nothing pending: the complete lines are read where they stand, only the rest is kept.
    std::size_t taken_bytes = 0;
    const Taken taken = scan_lines(chunk, 0, on_payload, max_line, taken_bytes);
    // The unread part of the chunk is dropped here, which is why the buffer cannot be continued
    // after a stop or an overlong line.
    if (taken != Taken::All) return taken;
    bytes_.assign(chunk.substr(taken_bytes));
    scanned_ = bytes_.size();
    return bytes_.size() > max_line ? Taken::LineTooLong : Taken::All;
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
