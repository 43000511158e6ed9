#pragma once
// The attribute sequences that the renderers write themselves; colours come from the theme.
#include <string>
#include <string_view>

namespace moxel::sgr {

inline constexpr std::string_view reset = "\x1b[0m";
inline constexpr std::string_view bold = "\x1b[1m";
inline constexpr std::string_view dim = "\x1b[2m";
inline constexpr std::string_view italic = "\x1b[3m";

// A sequence (or any piece) as a string, to be joined with `+`.
inline std::string str(std::string_view text) { return std::string(text); }

}  // namespace moxel::sgr
