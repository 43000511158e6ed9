#pragma once
// The read tool's lookup of a file name, with fallbacks for names copied from listings that
// render some characters differently (the narrow space of screenshot names, decomposed accents,
// typographic apostrophes).
#include <filesystem>
#include <string>
#include <string_view>

namespace moxel {

// Every ASCII apostrophe replaced by U+2019; everything else copied.
std::string curly_apostrophe_variant(std::string_view text);

// resolve_user_path, and when that names nothing, the first existing variant of the whole path
// text: U+202F before "AM."/"PM." (any case), NFD, curly apostrophes, curly apostrophes of the
// NFD form. An existing name is never replaced; with no existing variant (or a path that is not
// UTF-8) the resolved path is returned and the read fails on it.
std::filesystem::path resolve_read_path(const std::filesystem::path& cwd,
                                        std::string_view argument);

}  // namespace moxel
