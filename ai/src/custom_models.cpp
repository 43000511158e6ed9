/*
 * Reads the user's models.json into models, resolved keys and warnings, and makes them available
 * to the program. Parsing gathers everything in a local result, so an error in any block leaves
 * nothing half registered. Loading then prints the warnings, fills the process-wide key map and
 * hands the models to the catalog. Key lookups read that map without a lock, so loading has to be
 * over before the first of them.
 */
#include "ai/src/custom_models.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "ai/src/model_catalog.h"
#include "config/src/resolve_config_value.h"
#include "platform/src/fs.h"
#include "platform/src/json.h"
#include "platform/src/utf8.h"

namespace moxel {
namespace {

// The flag guards the one filling of the map. The transparent comparison lets a string_view be
// looked up without building a string.
struct ProviderKeys {
    std::once_flag written;
    std::map<std::string, std::string, std::less<>> keys;
};

ProviderKeys& provider_keys() {
    // Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
    // globals are initialized.
    static ProviderKeys keys;
    return keys;
}

// Optional fields: a JSON null counts as absent.
const Json* field(const Json& object, std::string_view key) {
    const Json* value = json_member(object, key);
    return value && !value->is_null() ? value : nullptr;
}

// Has three outcomes: a failure for a value of another type, an empty optional for an absent or
// null field, and otherwise the text. An empty string counts as present, so it suppresses the
// callers' defaults.
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
    const Json* value = field(object, key);
    if (!value) return std::optional<std::string>();
    if (!value->is_string())
        return fail("invalid type for `" + std::string(key) + "`: expected a string");
    return std::optional<std::string>(value->get<std::string>());
}

// Zero is treated like an absent field: a `contextWindow` of 0 gives 128000. Negative numbers and
// fractions are errors, not reasons to fall back.
Result<std::uint64_t> optional_count(const Json& object, std::string_view key,
                                     std::uint64_t fallback) {
    const Json* value = field(object, key);
    if (!value) return fallback;
    if (!value->is_number_unsigned())
        return fail("invalid type for `" + std::string(key) + "`: expected an unsigned integer");
    auto count = value->get<std::uint64_t>();
    return count == 0 ? fallback : count;
}

// Builds one model from its definition, filling gaps from the provider block and then from fixed
// defaults. The first field of a wrong type ends it with an error, which the caller turns into a
// refusal of the whole file.
Result<Model> model_from_def(const Json& def, const std::string& provider,
                             const std::string& base_url,
                             const std::optional<std::string>& provider_api,
                             const Json* provider_compat) {
    if (!def.is_object()) return fail("invalid type: expected a model object");
    Model model;
    auto id = optional_text(def, "id");
    if (!id) return fail(id.error());
    // The id has no default, and the name falls back to it. A null id is reported as missing, too.
    if (!*id) return fail("missing field `id`");
    model.id = **id;
    auto name = optional_text(def, "name");
    if (!name) return fail(name.error());
    model.name = name->value_or(model.id);
    auto api = optional_text(def, "api");
    if (!api) return fail(api.error());
    // The model's own api wins over the provider's, and the fixed name applies when neither is
    // given.
    model.api = api->value_or(provider_api.value_or("openai-completions"));
    model.provider = provider;
    model.base_url = base_url;
    if (const Json* reasoning = field(def, "reasoning")) {
        if (!reasoning->is_boolean())
            return fail("invalid type for `reasoning`: expected a boolean");
        model.reasoning = reasoning->get<bool>();
    }
    if (const Json* input = field(def, "input")) {
        if (!input->is_array()) return fail("invalid type for `input`: expected an array");
        for (const auto& kind : *input) {
            if (!kind.is_string()) return fail("invalid type in `input`: expected strings");
            model.input.push_back(kind.get<std::string>());
        }
    } else {
        // Applies to an absent or null `input`; an empty array is kept as an empty list.
        model.input = {"text"};
    }
    if (const Json* cost = field(def, "cost")) {
        if (!cost->is_object()) return fail("invalid type for `cost`: expected an object");
        // Once `cost` is given, all four prices are required. They are looked up without `field`,
        // so an explicit null is a type error here and does not count as absent.
        for (auto [price, key] : {std::pair{&model.cost.input, "input"},
                                  {&model.cost.output, "output"},
                                  {&model.cost.cache_read, "cacheRead"},
                                  {&model.cost.cache_write, "cacheWrite"}}) {
            const Json* value = json_member(*cost, key);
            if (!value) return fail(std::string("missing field `") + key + "`");
            if (!value->is_number())
                return fail(std::string("invalid type for `") + key + "`: expected a number");
            *price = value->get<double>();
        }
    }
    auto window = optional_count(def, "contextWindow", 128000);
    if (!window) return fail(window.error());
    model.context_window = *window;
    auto max_tokens = optional_count(def, "maxTokens", 16384);
    if (!max_tokens) return fail(max_tokens.error());
    model.max_tokens = *max_tokens;
    if (const Json* headers = field(def, "headers")) {
        if (!headers->is_object()) return fail("invalid type for `headers`: expected an object");
        std::map<std::string, std::string> map;
        for (const auto& [key, value] : headers->items()) {
            if (!value.is_string()) return fail("invalid type in `headers`: expected strings");
            map[key] = value.get<std::string>();
        }
        model.headers = std::move(map);
    }
    // The model's compat replaces the provider's as a whole, without merging: {"a": 1} in the
    // model hides {"b": 2} in the provider.
    if (const Json* compat = field(def, "compat")) {
        model.compat = *compat;
    } else if (provider_compat) {
        model.compat = *provider_compat;
    }
    return model;
}

}  // namespace

Result<CustomModelsFile> parse_custom_models(std::string_view text) {
    // A provider named twice keeps its later block; any other repeated key is an error.
    auto root = parse_json_allowing_duplicates_at(text, {"providers"});
    if (!root) return fail(root.error());
    if (!root->is_object()) return fail("invalid type: expected an object");
    CustomModelsFile file;
    const Json* providers = field(*root, "providers");
    // A file without providers is valid and yields an empty result.
    if (!providers) return file;
    if (!providers->is_object()) return fail("invalid type for `providers`: expected an object");
    for (const auto& [name, block] : providers->items()) {
        if (!block.is_object())
            return fail("invalid type for provider `" + name + "`: expected an object");
        auto base_url = optional_text(block, "baseUrl");
        if (!base_url) return fail(base_url.error());
        auto api = optional_text(block, "api");
        if (!api) return fail(api.error());
        auto api_key = optional_text(block, "apiKey");
        if (!api_key) return fail(api_key.error());
        const Json* compat = field(block, "compat");
        const Json* models = field(block, "models");
        if (models && !models->is_array())
            return fail("invalid type for `models`: expected an array");
        // Converted in place, and taken back when the block has no baseUrl: a bad model anywhere
        // makes the whole file ignored.
        const std::size_t first_model = file.models.size();
        if (models) {
            for (const auto& def : *models) {
                // The empty address is a stopgap that lets the definitions be checked even in a
                // block without baseUrl; such models are removed again below.
                auto model = model_from_def(def, name, base_url->value_or(""), *api, compat);
                if (!model) return fail(model.error());
                file.models.push_back(std::move(*model));
            }
        }
        // The key is kept even when the block has no baseUrl, so a block can supply nothing but a
        // key. One that does not resolve is left out without an error.
        if (*api_key) {
            if (auto key = resolve_config_value(**api_key)) file.keys.emplace_back(name, *key);
        }
        if (!*base_url) {
            if (file.models.size() > first_model)
                file.warnings.push_back("moxel: provider '" + name +
                                        "' has models but no baseUrl; skipping");
            // Cuts off just this block's models: with 3 from earlier blocks and 2 from this one,
            // the list goes back to 3.
            file.models.resize(first_model);
        }
    }
    return file;
}

void load_custom_models_from(const std::filesystem::path& path) {
    const auto ignoring = [&](const std::string& why) {
        std::fprintf(stderr, "moxel: ignoring %s: %s\n", path.string().c_str(), why.c_str());
    };
    // Only a missing file is silent. A FIFO or a device is refused without being opened for a
    // blocking read (it would hang every start), and the user hears why the models are absent.
    auto content = read_file_if_exists(path);
    if (!content) return ignoring(content.error());
    if (!*content) return;
    const std::string& text = **content;
    if (!is_valid_utf8(text)) return ignoring("not valid UTF-8");
    auto file = parse_custom_models(text);
    if (!file) return ignoring(file.error());
    for (const auto& warning : file->warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    auto& keys = provider_keys();
    // The first load to get this far records the keys, and later calls leave them as they are. A
    // file refused above returns before this point and does not use up the flag.
    std::call_once(keys.written, [&] {
        for (auto& [provider, key] : file->keys) keys.keys[provider] = key;
    });
    if (!file->models.empty()) register_custom_models(path, std::move(file->models));
}

// Returns a copy of the key, or nothing for a provider whose block gave none that resolved.
std::optional<std::string> custom_provider_keys(std::string_view provider) {
    auto& keys = provider_keys();
    // Written once during start-up, before any reader runs.
    auto it = keys.keys.find(provider);
    if (it == keys.keys.end()) return std::nullopt;
    return it->second;
}

}  // namespace moxel
