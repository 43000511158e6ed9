#pragma once
// The encodings of OAuth requests: query values and base64url.
#include <string>
#include <string_view>

namespace moxel {

// Every byte but A-Z a-z 0-9 - . _ ~ as "%XX" (uppercase hex); a blank is "%20", never "+".
std::string percent_encode_component(std::string_view text);

// Base64 with the URL-safe alphabet ("-" and "_") and no "=" padding: 32 bytes give 43
// characters, 16 give 22.
std::string base64url_encode(std::string_view bytes);

}  // namespace moxel
