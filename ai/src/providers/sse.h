#pragma once
// Server-sent events as the provider clients read them: the body of a response arrives in chunks
// of any size, is cut into lines at line feeds, and each "data:" line stands alone as one payload
// (no multi-line events, no dispatch on blank lines; the clients read the event kind from the
// payload's JSON).
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

// What has arrived of a response body and is not yet cut into lines. Belongs to one request.
class SseEventBuffer {
  public:
    void append(std::string_view chunk) { bytes_.append(chunk); }
    // The bytes of an unfinished last line.
    std::string_view pending() const { return bytes_; }

    // Removes every complete line from the front and appends the data payloads among them to
    // `payloads`, in order. Each chunk is scanned once, however long its line grows. False when a
    // line, complete or not, is longer than `max_line` bytes (line feed excluded): the lines before
    // it have been taken, and the buffer is not to be used further.
    bool take_data_payloads(std::vector<std::string>& payloads,
                            std::size_t max_line = std::numeric_limits<std::size_t>::max());

    enum class Taken { All, Stopped, LineTooLong };
    // The same, handing each payload to `on_payload` as it is found, without a copy when the line
    // is valid UTF-8; the view lasts until the next call. A false from `on_payload` stops there
    // (Stopped): the lines up to that payload are taken, and the buffer is not to be used further.
    Taken take_data_payloads(const std::function<bool(std::string_view payload)>& on_payload,
                             std::size_t max_line = std::numeric_limits<std::size_t>::max());

    // Appends `chunk` and takes the payloads like the above, reading the chunk where it stands
    // when no unfinished line is pending (the common case: no copy of the body).
    Taken take_data_payloads_with(std::string_view chunk,
                                  const std::function<bool(std::string_view payload)>& on_payload,
                                  std::size_t max_line = std::numeric_limits<std::size_t>::max());

  private:
    // The complete lines of `text`, searching for line feeds from `search_from`; `taken_bytes`
    // is set to the length of the lines read.
    Taken scan_lines(std::string_view text, std::size_t search_from,
                     const std::function<bool(std::string_view payload)>& on_payload,
                     std::size_t max_line, std::size_t& taken_bytes);

    std::string bytes_;
    std::string decoded_;      // a payload with invalid UTF-8, repaired
    std::size_t scanned_ = 0;  // leading bytes known to hold no line feed
};

// The data payloads of the complete lines in the buffer, which are removed from it.
std::vector<std::string> take_sse_data_payloads(SseEventBuffer& buffer);

// The payload of one line (line feed excluded): for a line beginning with "data:", the rest
// after one optional blank, with carriage returns at the end of the line removed and invalid
// UTF-8 replaced by U+FFFD. Nothing for every other line and for an empty payload. A carriage
// return inside a line is kept: only a line feed ends a line.
std::optional<std::string> sse_data_payload(std::string_view line);

}  // namespace moxel
