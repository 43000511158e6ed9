#pragma once
// The process-wide registry of every known model: the built-in catalog plus the custom models
// registered before its first use. Built once, read-only afterwards.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ai/src/model.h"

namespace moxel {

class ModelCatalog {
  public:
    using Group = std::unordered_map<std::string, Model>;

    // The catalog, built on first use.
    static const ModelCatalog& get();

    std::vector<Model> all_models() const;
    std::vector<Model> models_of(std::string_view provider) const;
    const Group* provider(std::string_view name) const;
    // Sorted ascending, byte-wise.
    std::vector<std::string> provider_names() const;

    const std::unordered_map<std::string, Group>& groups() const { return groups_; }

  private:
    std::unordered_map<std::string, Group> groups_;
    friend ModelCatalog load_builtin_catalog();
};

// The built-in models plus the pending custom models.
ModelCatalog load_builtin_catalog();

// Queues custom models for the build, or refuses them (with a message) when it happened already.
void register_custom_models(const std::filesystem::path& source, std::vector<Model> models);

}  // namespace moxel
