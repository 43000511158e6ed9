#pragma once
// SharedJson: an immutable JSON value shared by its copies. Streamed tool-call arguments are
// copied into every event while they grow; sharing keeps those copies constant-time.
#include <memory>

#include "platform/src/json.h"

namespace moxel {

class SharedJson {
  public:
    SharedJson() : value_(empty()) {}
    SharedJson(Json value) : value_(std::make_shared<const Json>(std::move(value))) {}

    const Json& get() const { return *value_; }
    const Json& operator*() const { return *value_; }
    const Json* operator->() const { return value_.get(); }

    // Whether both are copies of one value: constant time, unlike ==.
    bool same_value(const SharedJson& other) const { return value_ == other.value_; }

    friend bool operator==(const SharedJson& a, const SharedJson& b) {
        return *a.value_ == *b.value_;
    }
    friend bool operator==(const SharedJson& a, const Json& b) { return *a.value_ == b; }

  private:
    static const std::shared_ptr<const Json>& empty() {
        static const auto null_value = std::make_shared<const Json>(nullptr);
        return null_value;
    }
    std::shared_ptr<const Json> value_;
};

}  // namespace moxel
