/*
 * Searches one text line by line while reading it in chunks, so that memory follows the longest
 * line and the context kept rather than the size of the file. A Source hands over the bytes,
 * turned into UTF-8 when a byte-order mark announces UTF-16, and search() slides a window over
 * them in buffer_. Where the pattern allows it, a block of lines is scanned at once and only the
 * line around a hit is looked at closely; otherwise, and while after-context is owed, lines are
 * matched one at a time. The buffers are reused from search to search, so one LineSearcher can run
 * only one search at a time.
 */
#include "tools/src/line_searcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/src/count_bytes.h"
#include "platform/src/find_text.h"
#include "platform/src/unique_fd.h"
#include "platform/src/utf8.h"
#include "tools/src/truncate.h"

namespace moxel {
namespace {

// The starting size of the window, not a cap: refill doubles it when a line and its context do not
// fit.
constexpr std::size_t kChunkBytes = 256 * 1024;
constexpr char32_t kReplacement = 0xFFFD;

// `unknown` lasts until the first successful read, when first_fill settles on one of the others
// for good. `raw` covers UTF-8 and everything without a mark.
enum class Encoding { unknown, raw, utf16_le, utf16_be };

}  // namespace

// Appends to `out` and never clears it. A unit is built from two bytes first and then judged
// against a held high surrogate, so a pair is joined even when its halves, or the two bytes of one
// half, come in different calls.
void Utf16Decoder::decode(std::string_view bytes, std::string& out) {
    std::size_t i = 0;
    auto unit_from = [&](unsigned char first, unsigned char second) -> char32_t {
        return big_endian ? (first << 8 | second) : (second << 8 | first);
    };
    while (true) {
        char32_t unit;
        // -1 stands for "no byte held", since 0 is a valid byte.
        if (pending_byte >= 0) {
            if (i >= bytes.size()) return;
            unit = unit_from(static_cast<unsigned char>(pending_byte),
                             static_cast<unsigned char>(bytes[i]));
            pending_byte = -1;
            i += 1;
        } else {
            if (i >= bytes.size()) return;
            if (i + 1 >= bytes.size()) {
                pending_byte = static_cast<unsigned char>(bytes[i]);
                return;
            }
            unit = unit_from(static_cast<unsigned char>(bytes[i]),
                             static_cast<unsigned char>(bytes[i + 1]));
            i += 2;
        }
        if (high_surrogate) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((high_surrogate - 0xD800) << 10) + (unit - 0xDC00));
                high_surrogate = 0;
                continue;
            }
            // The held surrogate has no partner. The current unit still goes through the checks
            // below, as it may itself open a new pair.
            append_utf8(out, kReplacement);
            high_surrogate = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high_surrogate = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, unit);
        }
    }
}

void Utf16Decoder::finish(std::string& out) {
    // A held surrogate and an odd byte together give a single U+FFFD. Both must be cleared: fill
    // calls this at each empty read, and the next one has to yield nothing for the end to be seen.
    if (high_surrogate || pending_byte >= 0) append_utf8(out, kReplacement);
    high_surrogate = 0;
    pending_byte = -1;
}

// Where the searched text comes from: a file (sniffed for a byte-order mark) or memory.
class LineSearcher::Source {
  public:
    // The descriptor is borrowed: the caller keeps it open during the search and closes it.
    Source(int fd, std::string& scratch) : fd_(fd), scratch_(scratch) {}
    // Keeps a view, not a copy, so `content` must outlive the search.
    explicit Source(std::string_view content, std::string& scratch)
        : memory_(content), in_memory_(true), scratch_(scratch) {}

    // Writes up to `room` bytes (room of at least 16) of searchable text to `out`: 0 at the
    // end, -1 on a read error.
    long fill(char* out, std::size_t room) {
        if (encoding_ == Encoding::unknown) return first_fill(out, room);
        if (encoding_ == Encoding::raw) return read_raw(out, room);
        // UTF-16: two bytes become at most three, four at most four, plus a held unit.
        std::size_t want = (room - 8) / 3 * 2;
        scratch_.resize(want);
        long got = read_raw(scratch_.data(), want);
        if (got < 0) return -1;
        decoded_.clear();
        if (got == 0) {
            // A leftover half character still comes out as text here; in that case the end is
            // reported by the following call.
            decoder_.finish(decoded_);
        } else {
            decoder_.decode(std::string_view(scratch_.data(), got), decoded_);
        }
        // Fits without a check because of `want`: a room of 64 reads 36 bytes, 18 units, which
        // become at most 54 bytes, and the 8 set aside cover the replacement of a surrogate held
        // from the chunk before.
        std::memcpy(out, decoded_.data(), decoded_.size());
        // A chunk that held only half a character gives nothing yet but is not the end.
        if (decoded_.empty() && got > 0) return fill(out, room);
        return static_cast<long>(decoded_.size());
    }

  private:
    long first_fill(char* out, std::size_t room) {
        // The encoding is not known yet, so the read is already held to a size that still fits
        // `out` after UTF-16 decoding.
        std::size_t want = (room - 8) / 3 * 2;
        long got = read_raw(out, want);
        if (got < 0) return -1;
        auto byte = [&](long k) { return static_cast<unsigned char>(out[k]); };
        if (got >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
            encoding_ = Encoding::raw;
            std::memmove(out, out + 3, got - 3);
            // When the read brought only the mark, returning 0 would be taken for the end, so it
            // reads on.
            return got - 3 == 0 ? fill(out, room) : got - 3;
        }
        if (got >= 2 &&
            ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
            encoding_ = byte(0) == 0xFE ? Encoding::utf16_be : Encoding::utf16_le;
            decoder_.big_endian = encoding_ == Encoding::utf16_be;
            decoded_.clear();
            decoder_.decode(std::string_view(out + 2, got - 2), decoded_);
            std::memcpy(out, decoded_.data(), decoded_.size());
            if (decoded_.empty()) return fill(out, room);
            return static_cast<long>(decoded_.size());
        }
        encoding_ = Encoding::raw;
        return got;
    }

    long read_raw(char* out, std::size_t room) {
        if (in_memory_) {
            // Behaves like read(): as much as fits, and 0 once the text is used up.
            std::size_t n = std::min(room, memory_.size());
            std::memcpy(out, memory_.data(), n);
            memory_.remove_prefix(n);
            return static_cast<long>(n);
        }
        while (true) {
            ssize_t got = ::read(fd_, out, room);
            if (got >= 0) return got;
            // A signal interrupted the call before it read anything, so it is simply repeated.
            if (errno != EINTR) return -1;
        }
    }

    int fd_ = -1;
    std::string_view memory_;
    bool in_memory_ = false;
    // The searcher's own buffer, lent so that its allocation is kept from one file to the next.
    std::string& scratch_;
    std::string decoded_;
    Encoding encoding_ = Encoding::unknown;
    Utf16Decoder decoder_;
};

// A limit of 0 counts as 1. The pattern is taken from regex_ because the parameter has been moved
// from by then, so regex_ must stay declared before single_lines_.
LineSearcher::LineSearcher(Regex regex, std::size_t context, std::uint64_t limit,
                           std::string required)
    : regex_(std::move(regex)),
      context_(context),
      limit_(std::max<std::uint64_t>(limit, 1)),
      single_lines_(needs_single_lines(regex_.pattern())),
      required_(std::move(required)) {}

// A plain text search that may say yes needlessly: "(?<" also opens a named group. That only costs
// speed, whereas a construct missing from the list could make a match in a block differ from a
// match on the line alone.
bool LineSearcher::needs_single_lines(std::string_view pattern) {
    for (std::string_view peeking :
         {"(?=", "(?!", "(?<", "(*", "(?*", "\\A", "\\z", "\\Z", "\\G"}) {
        if (pattern.find(peeking) != std::string_view::npos) return true;
    }
    return false;
}

Result<void> LineSearcher::search_file(const char* path, std::vector<LineEntry>& entries,
                                       int directory_fd) {
    entries.clear();
    UniqueFd fd(::openat(directory_fd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return {};
    Source source(fd.get(), scratch_);
    return search(source, entries);
}

Result<void> LineSearcher::search_text(std::string_view content, std::vector<LineEntry>& entries) {
    entries.clear();
    Source source(content, scratch_);
    return search(source, entries);
}

// `pos` is the start of line `line_number`, and the two must move together. Places in the buffer
// are kept as offsets because refill can shift or reallocate it.
Result<void> LineSearcher::search(Source& source, std::vector<LineEntry>& entries) {
    if (buffer_.size() < kChunkBytes) buffer_.resize(kChunkBytes);
    std::size_t end = 0;                // bytes of text in the buffer
    std::size_t pos = 0;                // start of the first line not yet looked at
    bool at_end = false;                // the source has nothing more
    std::uint64_t line_number = 1;      // of the line at `pos`
    std::uint64_t last_entry_line = 0;  // so that overlapping context is reported once
    std::uint64_t matches = 0;
    std::size_t after_left = 0;  // context lines still owed after a match

    auto data = [&] { return buffer_.data(); };
    auto line_start_before = [&](std::size_t p) -> std::size_t {
        // The start of the line that ends with the newline at p - 1.
        if (p <= 1) return 0;
        // Looking at p - 1 bytes leaves out the newline that ends the line: for "ab\ncd\n" and p =
        // 6 it finds the newline at 2 and returns 3.
        const void* lf = ::memrchr(data(), '\n', p - 1);
        return lf ? static_cast<const char*>(lf) - data() + 1 : 0;
    };
    auto count_lines = [&](std::size_t from, std::size_t to) {
        return static_cast<std::uint64_t>(
            count_byte(std::string_view(data() + from, to - from), '\n'));
    };
    auto add = [&](std::uint64_t number, std::size_t from, std::size_t to, bool is_match) {
        TruncatedLine line = truncate_line(std::string_view(data() + from, to - from));
        entries.push_back({number, std::move(line.text), is_match, line.shortened});
        last_entry_line = number;
    };
    // The context lines before the match on `line_number`, which starts at `line_begin`: those
    // not already reported, as far as the buffer still holds them.
    auto add_before_context = [&](std::size_t line_begin) {
        std::uint64_t first = line_number > context_ ? line_number - context_ : 1;
        first = std::max(first, last_entry_line + 1);
        std::vector<std::pair<std::size_t, std::size_t>> preceding;
        std::size_t start = line_begin;
        for (std::uint64_t n = line_number; n > first && start > 0; --n) {
            std::size_t previous = line_start_before(start);
            preceding.emplace_back(previous, start - 1);
            start = previous;
        }
        // The lines were gathered nearest first; walking them backwards adds them in ascending
        // order, two of them as line_number - 2 and then line_number - 1.
        for (auto it = preceding.rbegin(); it != preceding.rend(); ++it) {
            add(line_number - (preceding.rend() - it), it->first, it->second, false);
        }
    };
    auto search_error = [&](const RegexError& error) -> Result<void> {
        entries.clear();
        return fail(error.message);
    };
    // Moves the unfinished text (and the lines that may still be before-context) to the front
    // and reads more; false on a read error.
    auto refill = [&]() -> bool {
        // Up to context_ lines before `pos` stay in the window; without them a match on the next
        // line would lose its before-context.
        std::size_t keep = pos;
        for (std::size_t k = 0; k < context_ && keep > 0; ++k) keep = line_start_before(keep);
        std::memmove(data(), data() + keep, end - keep);
        pos -= keep;
        end -= keep;
        // Only a long line or a wide context leaves so little room after the move. Growing here
        // also keeps the room above the 16 bytes that fill needs.
        if (buffer_.size() - end < 64) buffer_.resize(buffer_.size() * 2);
        long got = source.fill(data() + end, buffer_.size() - end);
        if (got < 0) return false;
        if (got == 0) at_end = true;
        end += static_cast<std::size_t>(got);
        return true;
    };

    while (true) {
        if (pos == end && at_end) break;
        std::size_t region_end = end;  // the end of the last whole line
        if (!at_end) {
            // A line cut by the end of the window waits for more text. Once at_end is set, the
            // rest counts as the last line even without a newline.
            const void* lf = pos < end ? ::memrchr(data() + pos, '\n', end - pos) : nullptr;
            if (!lf) {
                if (!refill()) {
                    // Matches found before the read error are dropped too.
                    entries.clear();
                    return {};
                }
                continue;
            }
            region_end = static_cast<const char*>(lf) - data() + 1;
        }

        // While after-context is owed, each line is reported either as context or as a match, so
        // each is judged by itself.
        if (after_left > 0 || single_lines_) {
            // One line on its own.
            const void* lf = ::memchr(data() + pos, '\n', region_end - pos);
            std::size_t line_end = lf ? static_cast<const char*>(lf) - data() : region_end;
            std::string_view line(data() + pos, line_end - pos);
            auto found = regex_.find(line);
            if (!found) return search_error(found.error());
            if (found->has_value()) {
                add_before_context(pos);
                add(line_number, pos, line_end, true);
                if (++matches >= limit_) return {};
                after_left = context_;
            } else if (after_left > 0) {
                add(line_number, pos, line_end, false);
                --after_left;
            }
            pos = lf ? line_end + 1 : region_end;
            ++line_number;
            continue;
        }

        // The first hit in the remaining lines: where the required text occurs (its line is then
        // matched on its own), or else where the regex matches many lines at once (checked
        // against its own line).
        bool any_hit = false;
        std::size_t hit = 0;
        std::size_t hit_end = 0;
        if (!required_.empty()) {
            std::size_t at = find_text(std::string_view(data() + pos, region_end - pos), required_);
            if (at != std::string_view::npos) {
                any_hit = true;
                hit = pos + at;
                // Lies past any line end, so that the check below always runs the regex on the
                // line itself.
                hit_end = region_end + 1;
            }
        } else {
            auto found = regex_.find(std::string_view(data() + pos, region_end - pos));
            if (!found) return search_error(found.error());
            if (found->has_value()) {
                any_hit = true;
                hit = pos + (*found)->span().begin;
                hit_end = pos + (*found)->span().end;
            }
        }
        if (!any_hit || hit >= region_end) {
            line_number += count_lines(pos, region_end);
            pos = region_end;
            continue;
        }
        const void* before = hit > pos ? ::memrchr(data() + pos, '\n', hit - pos) : nullptr;
        std::size_t line_begin = before ? static_cast<const char*>(before) - data() + 1 : pos;
        // The hit may sit on the newline itself, as an empty match at the end of a line does;
        // line_end then equals `hit`.
        const void* lf = ::memchr(data() + hit, '\n', region_end - hit);
        std::size_t line_end = lf ? static_cast<const char*>(lf) - data() : region_end;
        // The lines skipped on the way to the hit still have to be counted.
        line_number += count_lines(pos, line_begin);
        pos = line_begin;
        std::size_t next = lf ? line_end + 1 : region_end;

        // A hit within one line needs no second run, as patterns that peek past the line took the
        // single-line path. For a\s+b on "a\nb" the hit ends at 3 but the line at 1; "a" alone
        // does not match, and the search goes on at "b".
        bool confirmed = hit_end <= line_end;
        if (!confirmed) {
            // The hit ran over the line's end: does the line match on its own?
            auto alone = regex_.find(std::string_view(data() + line_begin, line_end - line_begin));
            if (!alone) return search_error(alone.error());
            confirmed = alone->has_value();
        }
        if (confirmed) {
            add_before_context(line_begin);
            add(line_number, line_begin, line_end, true);
            if (++matches >= limit_) return {};
            after_left = context_;
        }
        // Moves past the line whether it matched or not, so several hits on one line give one
        // entry.
        pos = next;
        ++line_number;
    }
    return {};
}

}  // namespace moxel
