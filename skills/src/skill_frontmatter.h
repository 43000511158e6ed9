#pragma once
// The YAML front matter of a skill file.
#include <optional>
#include <string>
#include <string_view>

#include "platform/src/result.h"

namespace moxel {

// The keys a skill's front matter may set; a null value counts as absent.
struct Frontmatter {
    std::optional<std::string> name;
    std::optional<std::string> description;
    bool disable_model_invocation = false;
};

// Reads one YAML document into a Frontmatter. An empty document gives the defaults. Fails when
// the YAML does not parse, the document is not a mapping, a key appears twice, "name" or
// "description" is not a scalar, or "disable-model-invocation" is not a boolean: true or false
// (also True, TRUE, False, FALSE); the YAML 1.1 words yes, no, on and off are not booleans here.
// Scalars are taken as text the way they are written, so a description 42 is the text "42".
Result<Frontmatter> parse_frontmatter(std::string_view yaml_text);

}  // namespace moxel
