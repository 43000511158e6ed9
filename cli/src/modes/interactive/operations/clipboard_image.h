#pragma once
// An image pasted from the clipboard reaches the model as a file whose path goes into the
// editor. The files live in a folder of our own (mode 0700, each file created new with mode
// 0600), not loose in the shared temporary folder, and are removed when the app ends.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/cancel.h"
#include "platform/src/result.h"

namespace moxel {

struct ClipboardImage {
    std::string bytes;
    std::string mime;  // without parameters, e.g. "image/png"
};

// Asks wl-paste, then xclip, for an image; nothing when the clipboard holds none or `cancel`
// was cancelled.
std::optional<ClipboardImage> read_clipboard_image(const CancelToken& cancel);

// "png" for PNG and every type without an extension of its own, "jpg", "webp" or "gif".
std::string_view image_extension(std::string_view mime);

class PastedImageFolder {
  public:
    // `parent` is where the private folder is made (the system's temporary folder by default).
    explicit PastedImageFolder(std::optional<std::filesystem::path> parent = std::nullopt);
    PastedImageFolder(const PastedImageFolder&) = delete;
    PastedImageFolder& operator=(const PastedImageFolder&) = delete;
    ~PastedImageFolder();  // removes the folder with its files

    // Writes the image to a new file "moxel-clipboard-{uuid}.{extension}" and returns its path.
    Result<std::filesystem::path> save(const ClipboardImage& image);

    // The private folder once the first image made it.
    const std::optional<std::filesystem::path>& folder() const { return folder_; }

  private:
    std::optional<std::filesystem::path> parent_;
    std::optional<std::filesystem::path> folder_;
};

}  // namespace moxel
