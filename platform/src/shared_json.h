#pragma once
// SharedJson: an immutable JSON value shared by its copies. Streamed tool-call arguments are
// copied into every event while they grow; sharing keeps those copies constant-time.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/src/json.h"

namespace moxel {

class SharedJson {
  public:
    SharedJson() : value_(empty()) {}
    SharedJson(Json value) : value_(std::make_shared<const Json>(std::move(value))) {}

    // A value made by `make` when it is first read, on whichever thread reads it first, and kept
    // for every copy. Working out the arguments of every state of a streamed tool call costs time
    // proportional to the text so far, and most of those states are never read.
    static SharedJson deferred(std::function<Json()> make) {
        auto pending = std::make_shared<Pending>();
        pending->make = std::move(make);
        SharedJson value;
        value.value_ = std::shared_ptr<const Json>(pending, &pending->value);
        value.pending_ = std::move(pending);
        return value;
    }

    const Json& get() const {
        if (pending_) pending_->settle();
        return *value_;
    }
    const Json& operator*() const { return get(); }
    const Json* operator->() const { return &get(); }

    // Whether both are copies of one value: constant time, unlike ==, and never makes a deferred
    // value.
    bool same_value(const SharedJson& other) const { return value_ == other.value_; }

    friend bool operator==(const SharedJson& a, const SharedJson& b) { return a.get() == b.get(); }
    friend bool operator==(const SharedJson& a, const Json& b) { return a.get() == b; }

  private:
    struct Pending {
        std::once_flag once;
        std::function<Json()> make;
        Json value;

        void settle() {
            std::call_once(once, [this] {
                value = make();
                make = nullptr;  // what it held (a whole argument text) is not needed any more
            });
        }
    };

    static const std::shared_ptr<const Json>& empty() {
        static const auto null_value = std::make_shared<const Json>(nullptr);
        return null_value;
    }
    std::shared_ptr<const Json> value_;
    std::shared_ptr<Pending> pending_;  // set while, and after, a deferred value is made
};

}  // namespace moxel
