#pragma once
// The model the conversation talks to, its thinking level, the models that cycling steps
// through, and the agent configuration every new agent is built from a copy of. Changed only
// through its own operations, which keep the configuration and the shared cell in step.
#include <optional>
#include <utility>
#include <vector>

#include "agent/src/agent.h"
#include "ai/src/model.h"
#include "ai/src/model_handle.h"

namespace moxel {

// A catalog model with the thinking level its pattern asked for, for model cycling.
struct ScopedModel {
    Model model;
    std::optional<ThinkingLevel> thinking_level;
};

class ModelChoice {
  public:
    ModelChoice() = default;
    // `shared` is the cell the read tool consults; it may be empty.
    ModelChoice(AgentConfig config, Model model, ModelHandle shared)
        : agent_config_(std::move(config)),
          model_(std::move(model)),
          shared_model_(std::move(shared)),
          thinking_level_(agent_config_.thinking_level) {}

    const AgentConfig& agent_config() const { return agent_config_; }
    const Model& model() const { return model_; }
    ThinkingLevel thinking_level() const { return thinking_level_; }
    const std::vector<ScopedModel>& scoped_models() const { return scoped_models_; }

    // The model and level new agents get; the shared cell follows.
    void choose(const Model& model, ThinkingLevel level) {
        agent_config_.model = model;
        agent_config_.thinking_level = level;
        model_ = model;
        if (shared_model_) shared_model_->set(model);
        thinking_level_ = level;
    }
    void set_thinking_level(ThinkingLevel level) {
        thinking_level_ = level;
        agent_config_.thinking_level = level;
    }
    void set_scoped_models(std::vector<ScopedModel> models) { scoped_models_ = std::move(models); }

  private:
    AgentConfig agent_config_;
    Model model_;
    ModelHandle shared_model_;
    ThinkingLevel thinking_level_ = ThinkingLevel::Off;
    std::vector<ScopedModel> scoped_models_;
};

}  // namespace moxel
