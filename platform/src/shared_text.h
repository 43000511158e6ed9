#pragma once
// SharedText: a text value that is cheap to copy and cheap to extend.
//
// A streaming answer is copied into every event while it grows; with plain strings that is
// quadratic. A SharedText is a view of the first `size` bytes of an append-only buffer shared by
// all copies. Appending to the newest copy writes behind the end that any other copy can see,
// so earlier copies stay unchanged and readable from other threads; appending to an older copy,
// or to a full buffer, moves the text into a new buffer twice as large. Every copy is therefore
// an immutable, contiguous snapshot, and the cost of a copy does not depend on the length.
#include <algorithm>
#include <atomic>
#include <compare>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace moxel {

class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string_view text) { append(text); }
    SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
    SharedText(const char* text) : SharedText(std::string_view(text)) {}

    std::string_view view() const {
        return buffer_ ? std::string_view(buffer_->data.get(), size_) : std::string_view();
    }
    operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const { return view().data(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void append(std::string_view more) {
        if (more.empty()) return;
        if (buffer_ && more.size() <= buffer_->capacity - size_) {
            // Claim the bytes behind our end, unless another copy already has.
            std::size_t expected = size_;
            if (buffer_->used.compare_exchange_strong(expected, size_ + more.size())) {
                std::memcpy(buffer_->data.get() + size_, more.data(), more.size());
                size_ += more.size();
                return;
            }
        }
        std::size_t capacity = std::max<std::size_t>({16, (size_ + more.size()), 2 * size_});
        auto fresh = std::make_shared<Buffer>(capacity);
        if (size_) std::memcpy(fresh->data.get(), buffer_->data.get(), size_);
        std::memcpy(fresh->data.get() + size_, more.data(), more.size());
        size_ += more.size();
        fresh->used.store(size_);
        buffer_ = std::move(fresh);
    }
    SharedText& operator+=(std::string_view more) {
        append(more);
        return *this;
    }

    // Whether this text is `older` with nothing or more appended: both views lie in one buffer,
    // whose bytes never change once written. Constant time, unlike comparing the texts.
    bool extends(const SharedText& older) const {
        return buffer_ == older.buffer_ && size_ >= older.size_;
    }
    bool shares_buffer_with(const SharedText& other) const {
        return buffer_ && buffer_ == other.buffer_;
    }
    // The first `size` bytes of this text's buffer: the text that a copy sharing the buffer held
    // when it was `size` bytes long. Such a copy must have existed (its bytes were written then
    // and never change), and its appends must be visible to this thread, as they are to the
    // receiver of a channel that the copy's owner sent to afterwards.
    SharedText with_size(std::size_t size) const {
        SharedText text = *this;
        text.size_ = size;
        return text;
    }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.view() == b.view();
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) {
        return a.view() == std::string_view(b);
    }
    friend bool operator==(const SharedText& a, const std::string& b) {
        return a.view() == std::string_view(b);
    }
    friend auto operator<=>(const SharedText& a, const SharedText& b) {
        return a.view() <=> b.view();
    }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) {
        return out << text.view();
    }

  private:
    struct Buffer {
        explicit Buffer(std::size_t cap)
            : data(std::make_unique_for_overwrite<char[]>(cap)), capacity(cap) {}
        // Not padded apart onto cache lines of their own: a long session holds tens of
        // thousands of these, and the streaming path no longer shares one between threads for
        // every delta.
        std::unique_ptr<char[]> data;
        std::size_t capacity;
        std::atomic<std::size_t> used{0};
    };
    std::shared_ptr<Buffer> buffer_;
    std::size_t size_ = 0;
};

inline std::string operator+(const std::string& a, const SharedText& b) { return a + b.str(); }
inline std::string operator+(const SharedText& a, const std::string& b) { return a.str() + b; }

}  // namespace moxel
