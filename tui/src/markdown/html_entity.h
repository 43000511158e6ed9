#pragma once
// HTML character references as the markdown parser reports them ("&amp;", "&#123;", "&#x1F;").
#include <string>
#include <string_view>

namespace moxel {

// The text a reference stands for. Numeric references outside Unicode, surrogates and zero
// become U+FFFD; a name this table does not know stays as it was written.
std::string decode_html_entity(std::string_view entity);

}  // namespace moxel
