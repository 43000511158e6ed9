#pragma once
// URI references as JSON Schema identifiers and references use them.
#include <string>
#include <string_view>

namespace moxel {

// `reference` resolved against `base` by the algorithm of RFC 3986 (section 5.2), dot segments
// removed. No case or percent-encoding normalisation; an empty base is allowed and keeps the
// result relative ("" and "#/a" give "#/a").
std::string resolve_uri_reference(std::string_view base, std::string_view reference);

// `text` with every %hh sequence decoded; other bytes, and malformed sequences, unchanged.
std::string percent_decode(std::string_view text);

}  // namespace moxel
