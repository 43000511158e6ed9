#include "ai/src/model_catalog.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/src/json.h"

namespace moxel {

extern const std::string_view kEmbeddedCatalog;

namespace {

struct PendingCustomModels {
    std::mutex mutex;  // guards models and built
    std::vector<Model> models;
    bool built = false;
};

PendingCustomModels& pending() {
    static PendingCustomModels list;
    return list;
}

[[noreturn]] void catalog_invariant_failed(const std::string& error) {
    std::fprintf(stderr, "embedded models.json is valid: %s\n", error.c_str());
    std::abort();
}

}  // namespace

std::string_view embedded_catalog_text() { return kEmbeddedCatalog; }

ModelCatalog load_builtin_catalog() {
    ModelCatalog catalog;
    auto root = parse_json(kEmbeddedCatalog);
    if (!root) catalog_invariant_failed(root.error());
    if (!root->is_object()) catalog_invariant_failed("root is not an object");
    for (const auto& [provider, models] : root->items()) {
        if (!models.is_object())
            catalog_invariant_failed("provider " + provider + " is not an object");
        auto& group = catalog.groups_[provider];
        for (const auto& [id, value] : models.items()) {
            auto model = model_from_json(value);
            if (!model) catalog_invariant_failed(model.error());
            group[id] = std::move(*model);
        }
    }
    std::vector<Model> custom;
    {
        auto& list = pending();
        std::lock_guard lock(list.mutex);
        custom.swap(list.models);
        list.built = true;
    }
    for (auto& model : custom) {
        std::string id = model.id;
        catalog.groups_[model.provider][id] = std::move(model);
    }
    return catalog;
}

const ModelCatalog& ModelCatalog::get() {
    static const ModelCatalog catalog = load_builtin_catalog();
    return catalog;
}

std::vector<Model> ModelCatalog::all_models() const {
    std::vector<Model> models;
    for (const auto& [name, group] : groups_)
        for (const auto& [id, model] : group) models.push_back(model);
    return models;
}

std::vector<Model> ModelCatalog::models_of(std::string_view provider_name) const {
    std::vector<Model> models;
    if (const Group* group = provider(provider_name))
        for (const auto& [id, model] : *group) models.push_back(model);
    return models;
}

const ModelCatalog::Group* ModelCatalog::provider(std::string_view name) const {
    auto it = groups_.find(std::string(name));
    return it == groups_.end() ? nullptr : &it->second;
}

std::vector<std::string> ModelCatalog::provider_names() const {
    std::vector<std::string> names;
    for (const auto& [name, group] : groups_) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

void register_custom_models(const std::filesystem::path& source, std::vector<Model> models) {
    auto& list = pending();
    std::lock_guard lock(list.mutex);
    if (list.built) {
        std::fprintf(stderr,
                     "moxel: custom models from %s registered too late (catalog already built)\n",
                     source.string().c_str());
        return;
    }
    for (auto& model : models) list.models.push_back(std::move(model));
}

}  // namespace moxel
