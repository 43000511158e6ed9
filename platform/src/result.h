#pragma once
// Errors are values: every operation that can fail returns a Result holding either its value
// or the error text exactly as the system prints it.
#include <expected>
#include <string>
#include <utility>

namespace moxel {

template <class T>
using Result = std::expected<T, std::string>;

// For operations that only succeed or fail.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace moxel
