#pragma once
// The process-wide registry of every known model: the built-in catalog plus the custom models
// registered before its first use. Built once, read-only afterwards.
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/model.h"

namespace moxel {

// Providers and their models are kept in the listing order (names and ids ascending, byte-wise),
// so that every list drawn from the catalog (--list-models, the pickers, the --models scope, the
// RPC model list) comes in that one order.
class ModelCatalog {
  public:
    using Group = std::map<std::string, Model, std::less<>>;   // by id
    using Groups = std::map<std::string, Group, std::less<>>;  // by provider

    // The catalog, built on first use.
    static const ModelCatalog& get();

    // By provider, then id.
    std::vector<Model> all_models() const;
    std::vector<Model> models_of(std::string_view provider) const;
    const Group* provider(std::string_view name) const;
    std::vector<std::string> provider_names() const;

    const Groups& groups() const { return groups_; }

  private:
    Groups groups_;
    friend ModelCatalog build_model_catalog(std::vector<Model> custom);
};

// The built-in models with `custom` added; a custom model replaces a built-in one of the same
// provider and id.
ModelCatalog build_model_catalog(std::vector<Model> custom);

// The built-in models plus the pending custom models.
ModelCatalog load_builtin_catalog();

// Queues custom models for the build, or refuses them (with a message) when it happened already.
void register_custom_models(const std::filesystem::path& source, std::vector<Model> models);

}  // namespace moxel
