/*
 * Runs one clipboard read on a worker thread and hands its result back through a channel: start
 * launches it, and take_result collects the image without waiting for a running read, then joins
 * the thread to make room for the next start.
 */
#include "cli/src/modes/interactive/operations/clipboard_image_reader.h"

namespace moxel {

ClipboardImageReader::~ClipboardImageReader() {
    // Cancelling first keeps the join short: otherwise it would wait until the clipboard programs
    // finished or reached their limits.
    cancel_.cancel();
    if (thread_.joinable()) thread_.join();
}

void ClipboardImageReader::start(std::shared_ptr<const WakeFd> wake) {
    // An ended read still counts as running until take_result has joined its thread, so an
    // uncollected result is not overwritten.
    if (running()) return;
    auto [sender, receiver] = make_channel<std::optional<ClipboardImage>>();
    result_ = std::move(receiver);
    thread_ = std::jthread([cancel = cancel_, sender = std::move(sender), wake = std::move(wake)] {
        // The result is sent before the wake, so that whoever is woken finds it in the channel.
        sender.send(read_clipboard_image(cancel));
        if (wake) wake->notify();
    });
}

std::optional<std::optional<ClipboardImage>> ClipboardImageReader::take_result() {
    if (!result_) return std::nullopt;
    auto image = result_->try_recv();
    if (!image) return std::nullopt;
    thread_.join();  // it has sent its last word
    result_.reset();
    return image;
}

}  // namespace moxel
