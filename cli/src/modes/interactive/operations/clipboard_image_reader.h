#pragma once
// The clipboard is read for an image on a thread of its own: the clipboard programs may take
// their time (up to their limit each), and the app keeps drawing and taking keys meanwhile.
// One read at a time; dropping the reader cancels a running read and joins its thread.
#include <memory>
#include <optional>
#include <thread>

#include "cli/src/modes/interactive/operations/clipboard_image.h"
#include "platform/src/cancel.h"
#include "platform/src/channel.h"
#include "platform/src/wake_fd.h"

namespace moxel {

class ClipboardImageReader {
  public:
    ClipboardImageReader() = default;
    ClipboardImageReader(const ClipboardImageReader&) = delete;
    ClipboardImageReader& operator=(const ClipboardImageReader&) = delete;
    ~ClipboardImageReader();

    // Starts a read unless one is running; `wake` is notified when it has ended.
    void start(std::shared_ptr<const WakeFd> wake);
    bool running() const { return thread_.joinable(); }

    // Once the running read has ended: its image, if there was one (nothing at all while the
    // read runs or when none was started). A new read may start afterwards.
    std::optional<std::optional<ClipboardImage>> take_result();

  private:
    CancelToken cancel_;
    std::optional<Receiver<std::optional<ClipboardImage>>> result_;
    std::jthread thread_;
};

}  // namespace moxel
