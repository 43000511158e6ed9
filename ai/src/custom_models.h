#pragma once
// The user's models.json: providers and models of their own, and their API keys.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/model.h"
#include "platform/src/result.h"

namespace moxel {

struct CustomModelsFile {
    std::vector<Model> models;
    std::vector<std::pair<std::string, std::string>> keys;  // provider -> resolved API key
    std::vector<std::string> warnings;                      // lines for stderr, without newline
};

// Parses a models.json text. Fails (with the reader's error) when the whole file is to be ignored.
Result<CustomModelsFile> parse_custom_models(std::string_view text);

// Reads a models.json (start-up passes the configuration folder's), registers its models with the
// catalog and records the providers' keys. Runs once, early in start-up; never fails.
void load_custom_models_from(const std::filesystem::path& path);

// The key a models.json provider block gave, if any.
std::optional<std::string> custom_provider_keys(std::string_view provider);

}  // namespace moxel
