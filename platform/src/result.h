#pragma once
// Errors are values: every operation that can fail returns a Result holding either its value
// or the error text exactly as the system prints it.
#include <expected>
#include <string>
#include <utility>

namespace moxel {

// A class rather than an alias so that it can be [[nodiscard]]: a dropped Result is a dropped
// error, and the compiler should say so.
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
  public:
    using Base = std::expected<T, std::string>;
    using Base::Base;
    // Provided rather than defaulted: `return {};` would otherwise zero the whole object (error
    // text included) before constructing it, which the scanners' many small steps pay for.
    Result() : Base() {}
    // The monadic operations (and_then, transform, ...) give back the plain expected.
    Result(Base other) : Base(std::move(other)) {}
    // Without this, comparing two Results picks expected's value comparison and recurses.
    friend bool operator==(const Result& a, const Result& b) {
        return static_cast<const Base&>(a) == static_cast<const Base&>(b);
    }
};

// For operations that only succeed or fail.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
    return std::unexpected<std::string>(std::move(message));
}

}  // namespace moxel
