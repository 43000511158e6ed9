#pragma once
// The stored credentials, to pick one to remove.
#include <cstddef>
#include <string>
#include <vector>

namespace moxel {

struct LogoutEntry {
    std::string provider;  // the provider id
    std::string name;      // its display name
    bool api_key = false;  // an API key; otherwise an OAuth credential
};

struct LogoutPickerState {
    std::vector<LogoutEntry> entries;
    std::size_t selected = 0;  // clamped where used
};

}  // namespace moxel
