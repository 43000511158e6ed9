#pragma once
// The text work of prompt templates: front matter stripping, shell-like argument splitting and
// substitution of $1, $@, $ARGUMENTS and ${@:N:L}.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moxel {

struct TemplateInvocation {
    std::string_view name;
    // Everything after the white-space character that ends the name; may be empty.
    std::string_view arguments;
};

// "/name args" split into its name and argument text, the message trimmed first; nothing when
// the message does not begin with "/" or the name is empty.
std::optional<TemplateInvocation> parse_template_invocation(std::string_view message);

// The body after a leading "---" ... "\n---" front matter, or the whole text when it has none.
std::string_view strip_template_frontmatter(std::string_view text);

// Splits like a shell: single and double quotes group (and may make an empty argument), a
// backslash escapes only inside double quotes, runs of white space separate.
std::vector<std::string> split_template_arguments(std::string_view text);

// Replaces $N, $@, $ARGUMENTS and ${@:N} / ${@:N:L} in `body`; other "$" forms stay as written.
std::string substitute_template_arguments(std::string_view body,
                                          const std::vector<std::string>& arguments);

}  // namespace moxel
