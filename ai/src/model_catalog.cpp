/*
 * Collects custom models until the catalog is first needed, then merges them over the built-in
 * ones into maps sorted by provider and id. Registration and the build meet in one pending list
 * under a mutex. Registration has to come before the first ModelCatalog::get or
 * load_builtin_catalog; later models are refused with a message on stderr.
 */
#include "ai/src/model_catalog.h"

#include <cstdio>

#include "ai/src/builtin_models.h"

namespace moxel {

namespace {

struct PendingCustomModels {
    std::mutex mutex;  // guards models and built
    std::vector<Model> models;
    bool built = false;
};

PendingCustomModels& pending() {
    // Constructed on the first call, so it is ready even for a registration made during static
    // initialization.
    static PendingCustomModels list;
    return list;
}

}  // namespace

ModelCatalog build_model_catalog(std::vector<Model> custom) {
    ModelCatalog catalog;
    const BuiltinCatalog builtin = builtin_catalog();
    for (const BuiltinModel& entry : builtin.models)
        catalog.groups_[std::string(builtin[entry.group])][std::string(builtin[entry.key])] =
            builtin.model(entry);
    // Runs after the built-in loop so that custom models win; of two custom models with the same
    // provider and id, the later one stays.
    for (auto& model : custom) {
        std::string id = model.id;
        catalog.groups_[model.provider][id] = std::move(model);
    }
    return catalog;
}

ModelCatalog load_builtin_catalog() {
    std::vector<Model> custom;
    {
        auto& list = pending();
        std::lock_guard lock(list.mutex);
        // Taking the list and setting built under one lock means a registration is either part of
        // this build or refused, never silently lost. A second call finds the list empty.
        custom.swap(list.models);
        list.built = true;
    }
    return build_model_catalog(std::move(custom));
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
    auto it = groups_.find(name);
    return it == groups_.end() ? nullptr : &it->second;
}

std::vector<std::string> ModelCatalog::provider_names() const {
    std::vector<std::string> names;
    for (const auto& [name, group] : groups_) names.push_back(name);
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
