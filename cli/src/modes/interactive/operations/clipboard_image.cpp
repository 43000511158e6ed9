/*
 * Fetches an image from the clipboard through external programs and stores pasted images as
 * private files. Reading tries wl-paste first and xclip only when that gave nothing; both paths
 * list the offered types, pick one and then request the bytes in that type.
 * PastedImageFolder::save writes such an image to a file, taking the extension from its MIME type.
 * Its folder is made by the first save and deleted by the destructor, so returned paths are of use
 * only while the object lives.
 */
#include "cli/src/modes/interactive/operations/clipboard_image.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <vector>

#include "cli/src/modes/interactive/operations/clipboard.h"
#include "platform/src/fs.h"
#include "platform/src/unique_fd.h"
#include "platform/src/utf8.h"
#include "platform/src/uuid.h"

namespace moxel {
namespace {

// Asked for one by one on X11, after the type picked from the listing, if there was one.
constexpr std::array<std::string_view, 4> preferred_types = {"image/png", "image/jpeg",
                                                             "image/webp", "image/gif"};

// Empty output counts as no image even when the program exited with 0. The type loses its
// parameters here, because image_extension compares it exactly.
std::optional<ClipboardImage> image_of(std::optional<std::string> bytes, std::string_view type) {
    if (!bytes || bytes->empty()) return std::nullopt;
    return ClipboardImage{std::move(*bytes), std::string(mime_base(type))};
}

std::optional<ClipboardImage> wayland_image(const CancelToken& cancel) {
    const auto listing = run_capture("wl-paste", {"--list-types"}, clipboard_time_limit, &cancel);
    if (!listing) return std::nullopt;
    const auto type = pick_image_mime(decode_utf8_lossy(*listing));
    if (!type) return std::nullopt;
    // The type is requested just as it was listed, parameters included, since that is the name
    // under which it is offered; --no-newline keeps wl-paste from appending a byte to the image.
    return image_of(
        run_capture("wl-paste", {"--type", *type, "--no-newline"}, clipboard_time_limit, &cancel),
        *type);
}

// A failed listing does not end the attempt: the fixed types are still tried. The listed type goes
// first, so it may be requested a second time when it is also a fixed one and its first request
// gave nothing.
std::optional<ClipboardImage> x11_image(const CancelToken& cancel) {
    std::vector<std::string> candidates;
    if (const auto listing =
            run_capture("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"},
                        clipboard_time_limit, &cancel)) {
        if (auto type = pick_image_mime(decode_utf8_lossy(*listing)))
            candidates.push_back(std::move(*type));
    }
    candidates.insert(candidates.end(), preferred_types.begin(), preferred_types.end());
    for (const std::string& candidate : candidates) {
        // A cancelled run_capture looks just like a failed one, so without this check the loop
        // would go on to the next candidate.
        if (cancel.is_cancelled()) return std::nullopt;
        auto image =
            image_of(run_capture("xclip", {"-selection", "clipboard", "-t", candidate, "-o"},
                                 clipboard_time_limit, &cancel),
                     candidate);
        if (image) return image;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ClipboardImage> read_clipboard_image(const CancelToken& cancel) {
    if (auto image = wayland_image(cancel)) return image;
    // No image from wl-paste may also mean that the read was cancelled, and then xclip is not to
    // be started.
    if (cancel.is_cancelled()) return std::nullopt;
    return x11_image(cancel);
}

std::string_view image_extension(std::string_view mime) {
    if (mime == "image/jpeg") return "jpg";
    if (mime == "image/webp") return "webp";
    if (mime == "image/gif") return "gif";
    return "png";
}

PastedImageFolder::PastedImageFolder(std::optional<std::filesystem::path> parent)
    : parent_(std::move(parent)) {}

PastedImageFolder::~PastedImageFolder() {
    if (!folder_) return;
    // With an error code a failed removal is reported there instead of being thrown out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(*folder_, ignored);
}

// folder_ is set only once mkdtemp has succeeded, so after a failure the next save tries again,
// and the destructor has nothing to remove.
Result<std::filesystem::path> PastedImageFolder::save(const ClipboardImage& image) {
    if (!folder_) {
        // mkdtemp makes the folder with mode 0700 under a name nobody could have prepared.
        std::error_code error;
        const std::filesystem::path parent =
            parent_ ? *parent_ : std::filesystem::temp_directory_path(error);
        if (error) return fail(error.message());
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer;
        // afterwards `pattern` holds the real path.
        std::string pattern = (parent / "moxel-clipboard-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return fail(system_error_text(errno));
        folder_ = pattern;
    }
    const std::filesystem::path path = *folder_ / ("moxel-clipboard-" + new_uuid_v7() + "." +
                                                   std::string(image_extension(image.mime)));
    // O_EXCL makes an existing path an error instead of overwriting it.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) return fail(system_error_text(errno));
    if (auto written = write_fd_fully(file.get(), image.bytes); !written) {
        // The file is closed and removed, so that a partly written image does not stay behind
        // under a path the caller never receives.
        file.reset();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return fail(written.error());
    }
    return path;
}

}  // namespace moxel
