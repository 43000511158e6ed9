/*
 * Turns YAML text into a Frontmatter with yaml-cpp and hands failures back as error results. The
 * document is loaded whole, then its entries are walked once and the known keys go through a
 * reader for their type; other keys are ignored. Exceptions from yaml-cpp, on loading or on node
 * access, are converted in one outer place.
 */
#include "skills/src/skill_frontmatter.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <set>

namespace moxel {
namespace {

constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";

Result<std::optional<std::string>> read_text(const YAML::Node& value, std::string_view key) {
    if (value.IsNull()) return std::nullopt;
    if (!value.IsScalar()) return fail(std::string(key) + ": expected a text");
    return value.Scalar();
}

Result<bool> read_bool(const YAML::Node& value, std::string_view key) {
    if (value.IsNull()) return false;
    // A quoted or !!str scalar is text even when it reads "true".
    const std::string& tag = value.Tag();
    // yaml-cpp tags a plain scalar "?" and a quoted one "!", so a plain true passes while "true"
    // in quotes falls through to the error.
    if (value.IsScalar() && (tag == "?" || tag == kBoolTag)) {
        const std::string& text = value.Scalar();
        if (text == "true" || text == "True" || text == "TRUE") return true;
        if (text == "false" || text == "False" || text == "FALSE") return false;
    }
    return fail(std::string(key) + ": expected a boolean");
}

Result<Frontmatter> map_document(const YAML::Node& document) {
    Frontmatter frontmatter;
    if (document.IsNull()) return frontmatter;
    if (!document.IsMap()) return fail("front matter is not a mapping");

    std::set<std::string> seen;
    for (const auto& entry : document) {
        if (!entry.first.IsScalar()) continue;
        const std::string& key = entry.first.Scalar();
        // This comes before the key is matched, so a repeated key fails the document even when it
        // is one that is otherwise ignored.
        if (!seen.insert(key).second) return fail("duplicate key " + key);
        if (key == "name") {
            auto name = read_text(entry.second, key);
            if (!name) return fail(name.error());
            // Two layers are unwrapped: the Result told whether the type was right, and the
            // optional inside stays empty for a null value.
            frontmatter.name = std::move(*name);
        } else if (key == "description") {
            auto description = read_text(entry.second, key);
            if (!description) return fail(description.error());
            frontmatter.description = std::move(*description);
        } else if (key == "disable-model-invocation") {
            auto disabled = read_bool(entry.second, key);
            if (!disabled) return fail(disabled.error());
            frontmatter.disable_model_invocation = *disabled;
        }
    }
    return frontmatter;
}

}  // namespace

Result<Frontmatter> parse_frontmatter(std::string_view yaml_text) {
    try {
        return map_document(YAML::Load(std::string(yaml_text)));
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}

}  // namespace moxel
