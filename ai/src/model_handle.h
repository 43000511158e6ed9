#pragma once
// The current model of a session, shared between the code that switches models and the code that
// must know what the model accepts while it runs (the read tool asks whether it takes images).
#include <memory>
#include <mutex>
#include <utility>

#include "ai/src/model.h"

namespace moxel {

class SharedModel {
  public:
    explicit SharedModel(Model model) : model_(std::move(model)) {}

    Model get() const {
        std::lock_guard guard(model_mutex_);
        return model_;
    }
    void set(Model model) {
        std::lock_guard guard(model_mutex_);
        model_ = std::move(model);
    }
    // Whether the model's input list holds "image"; the lock is held only for the look.
    bool accepts_images() const {
        std::lock_guard guard(model_mutex_);
        return model_.accepts_images();
    }

  private:
    mutable std::mutex model_mutex_;
    Model model_;
};

// Created by the start-up code from the resolved model; empty where tools are built without one.
using ModelHandle = std::shared_ptr<SharedModel>;

}  // namespace moxel
