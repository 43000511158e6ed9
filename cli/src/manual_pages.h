#pragma once
// The user manual carried inside the executable, copied into the docs folder of the
// configuration folder so the agent can read it with its tools.
#include <filesystem>
#include <span>
#include <string_view>

namespace moxel {

struct ManualPage {
    std::string_view file;
    std::string_view text;
};

// The pages in their fixed order (generated at build time from the markdown files of docs/).
std::span<const ManualPage> manual_pages();

// The whole content of the docs folder's ".version" file when the pages are current.
inline constexpr std::string_view manual_pages_stamp = "0.1.0";

// Writes every page into `docs_folder` unless its ".version" holds exactly the stamp; the stamp
// is written last, so an interrupted installation is repeated at the next start. Failures are
// ignored: the manual is a convenience and never stops the program.
void install_manual_pages(const std::filesystem::path& docs_folder);

}  // namespace moxel
