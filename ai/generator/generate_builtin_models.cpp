// Turns the built-in model catalog (models.json) into the C++ tables of
// ai/src/builtin_models.h, so that no start of the program parses it:
//   generate_builtin_models CATALOG.json OUTPUT.cpp
// Each model goes through model_from_json, the reader of the catalog's form, so the tables hold
// exactly what reading the file gives; a catalog it refuses fails the build.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ai/src/model.h"
#include "platform/src/file_replace.h"
#include "platform/src/fs.h"
#include "platform/src/json.h"

namespace moxel {
namespace {

// A C++ string literal of `text`: bytes outside printable ASCII as three-digit octal escapes,
// which no following character can extend.
std::string literal(std::string_view text) {
    std::string out = "\"";
    // Going through unsigned char keeps bytes from 0x80 up positive; as a negative int, such a
    // byte would print as a much longer octal number.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // Room for the backslash, three digits and the final NUL: the largest byte, 0xff,
            // gives `\377`. A newline followed by the digit 7 becomes `\0127`, which reads back as
            // the same two characters.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Raises the first letter of the level's name to get the enumerator, so a name must begin with a
// lowercase ASCII letter: 'h' - 'a' + 'A' is 'H'. XHigh is answered first because its second
// capital cannot come from this rule.
std::string level_enumerator(ThinkingLevel level) {
    if (level == ThinkingLevel::XHigh) return "XHigh";
    std::string name(thinking_level_name(level));
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// The JSON writer's digits are pasted unchanged into the generated source, so its number form must
// also be a valid C++ constant.
std::string double_literal(double value) {
    std::string out;
    write_json_double(out, value);
    return out;
}

// The tables being written: every string once in one text, and the rows of each list.
class Tables {
  public:
    // `{offset, size}` of `piece` in the text, added when it is not there yet.
    std::string text(std::string_view piece) {
        // The current size is the offset the piece gets if it is new, so it is taken before the
        // append. Starting from an empty text, "abc" gives {0, 3}, "de" gives {3, 2}, and "abc"
        // again gives {0, 3} without growing the text. Whole pieces are matched, not parts of
        // longer ones.
        auto [it, added] = offsets_.try_emplace(std::string(piece), text_.size());
        if (added) text_ += piece;
        return "{" + std::to_string(it->second) + ", " + std::to_string(piece.size()) + "}";
    }

    // `{first, count}` of the rows added to `list` by `add_rows`.
    template <class AddRows>
    std::string range(std::vector<std::string>& list, AddRows add_rows) {
        // The count is the growth of the list during the callback, so the callback must append its
        // rows to this same list and to nothing before `first`. With 5 rows present, adding 2
        // gives {5, 2}, and adding none gives {5, 0}.
        const std::size_t first = list.size();
        add_rows();
        return "{" + std::to_string(first) + ", " + std::to_string(list.size() - first) + "}";
    }

    // Writes a model's list rows before the model row that refers to them. A failure can leave
    // rows of the refused model behind, so the tables must be dropped after one, as `generate`
    // does.
    Result<void> add_model(std::string_view group, std::string_view key, const Model& model) {
        // `{}` stands for an absent map. A map that is present but empty also has a count of 0, so
        // the row carries a separate flag to tell the two apart.
        std::string levels = "{}";
        if (model.thinking_level_map)
            levels = range(thinking_levels, [&] {
                for (const auto& [level, value] : *model.thinking_level_map)
                    thinking_levels.push_back("{ThinkingLevel::" + level_enumerator(level) + ", " +
                                              (value ? "true, " + text(*value) : "false, {}") +
                                              "}");
            });
        const std::string input = range(inputs, [&] {
            for (const auto& kind : model.input) inputs.push_back(text(kind));
        });
        std::string header_range = "{}";
        if (model.headers)
            header_range = range(headers, [&] {
                for (const auto& [name, value] : *model.headers)
                    headers.push_back("{" + text(name) + ", " + text(value) + "}");
            });
        std::string compat = "{}";
        if (model.compat) {
            if (!model.compat->is_object()) return fail("compat must be an object");
            // The callback of `range` has no way to return a failure, so the message is carried
            // out through this variable. The loop runs on after a bad member with an empty row in
            // its place; if several are bad, the last one is reported.
            std::string error;
            compat = range(compat_members, [&] {
                for (const auto& [member, value] : model.compat->items()) {
                    auto row = compat_row(member, value);
                    if (!row) error = member + ": " + row.error();
                    compat_members.push_back(row.value_or(""));
                }
            });
            if (!error.empty()) return fail(error);
        }
        // The row initializes BuiltinModel by position, so this order must follow the order of its
        // fields; a field added or moved there has to be added or moved here. The calls to `text`
        // may run in any order within the expression, which can change the offsets but not the
        // strings they lead to.
        models.push_back(
            "{" + text(group) + ", " + text(key) + ", " + text(model.id) + ", " + text(model.name) +
            ", " + text(model.api) + ", " + text(model.provider) + ", " + text(model.base_url) +
            ",\n     " + (model.reasoning ? "true" : "false") + ", " +
            (model.thinking_level_map ? "true" : "false") + ", " + levels + ", " + input +
            ",\n     {" + double_literal(model.cost.input) + ", " +
            double_literal(model.cost.output) + ", " + double_literal(model.cost.cache_read) +
            ", " + double_literal(model.cost.cache_write) + "}, " +
            std::to_string(model.context_window) + "u, " + std::to_string(model.max_tokens) +
            "u,\n     " + (model.headers ? "true" : "false") + ", " + header_range + ", " +
            (model.compat ? "true" : "false") + ", " + compat + "}");
        return {};
    }

    // The arrays' names and the order in the returned braces must agree with the fields of
    // BuiltinCatalog. The text's length comes from sizeof less the literal's final NUL, so a NUL
    // inside the text would not cut it short.
    std::string source() const {
        return "// Generated from ai/src/models/models.json at build time: edit that file "
               "instead.\n"
               "#include <array>\n\n"
               "#include \"ai/src/builtin_models.h\"\n\n"
               "namespace moxel {\n"
               "namespace {\n\n"
               "constexpr char kBuiltinText[] = " +
               literal(text_) + ";\n\n" + array("BuiltinModel", "kBuiltinModels", models) +
               array("BuiltinThinkingLevel", "kBuiltinThinkingLevels", thinking_levels) +
               array("BuiltinText", "kBuiltinInputs", inputs) +
               array("BuiltinHeader", "kBuiltinHeaders", headers) +
               array("BuiltinCompatMember", "kBuiltinCompatMembers", compat_members) +
               "}  // namespace\n\n"
               "BuiltinCatalog builtin_catalog() {\n"
               "    return {{kBuiltinText, sizeof kBuiltinText - 1}, kBuiltinModels,\n"
               "            kBuiltinThinkingLevels, kBuiltinInputs, kBuiltinHeaders,\n"
               "            kBuiltinCompatMembers};\n"
               "}\n\n"
               "}  // namespace moxel\n";
    }

    // Each element is one row already written as C++ source. Its position is the index that ranges
    // refer to, so rows may be appended but not removed or reordered.
    std::vector<std::string> models, thinking_levels, inputs, headers, compat_members;

  private:
    // Fields are filled by position up to the one the kind uses, and those after it keep their
    // defaults. An unsigned 3 therefore needs `false, 0` in front for the boolean and the signed
    // integer. Arrays and objects have no kind and are refused.
    Result<std::string> compat_row(const std::string& key, const Json& value) {
        std::string row = "{" + text(key) + ", BuiltinCompatMember::Kind::";
        switch (value.type()) {
            case Json::value_t::null:
                return row + "Null}";
            case Json::value_t::boolean:
                return row + "Boolean, " + (value.get<bool>() ? "true" : "false") + "}";
            case Json::value_t::number_integer:
                return row + "Integer, false, " + std::to_string(value.get<std::int64_t>()) + "}";
            // Without the suffix a decimal constant has a signed type, which cannot hold values
            // above 9223372036854775807.
            case Json::value_t::number_unsigned:
                return row + "Unsigned, false, 0, " + std::to_string(value.get<std::uint64_t>()) +
                       "u}";
            case Json::value_t::number_float:
                return row + "Float, false, 0, 0, " + double_literal(value.get<double>()) + "}";
            case Json::value_t::string:
                return row + "Text, false, 0, 0, 0, " + text(value.get<std::string>()) + "}";
            default:
                return fail("compat values must be null, booleans, numbers or strings");
        }
    }

    static std::string array(const std::string& type, const std::string& name,
                             const std::vector<std::string>& rows) {
        // A std::array may have zero elements, which a plain C++ array may not, so a list without
        // rows needs no special case here.
        std::string out = "constexpr std::array<" + type + ", " + std::to_string(rows.size()) +
                          "> " + name + "{{\n";
        for (const auto& row : rows) out += "    " + row + ",\n";
        return out + "}};\n\n";
    }

    // Offsets into this text land in 32-bit fields. One too large for them would be a narrowing
    // constant inside braces, which does not compile.
    std::string text_;
    std::map<std::string, std::size_t> offsets_;
};

Result<std::string> generate(std::string_view catalog_text) {
    auto root = parse_json(catalog_text);
    if (!root) return fail(root.error());
    if (!root->is_object()) return fail("the catalog is not an object");
    Tables tables;
    // Stops at the first bad entry and names it as provider/model, so that the build error points
    // to the place in the catalog.
    for (const auto& [group, models] : root->items()) {
        if (!models.is_object()) return fail("provider " + group + " is not an object");
        for (const auto& [key, value] : models.items()) {
            auto model = model_from_json(value);
            if (!model) return fail(group + "/" + key + ": " + model.error());
            if (auto added = tables.add_model(group, key, *model); !added)
                return fail(group + "/" + key + ": " + added.error());
        }
    }
    return tables.source();
}

// Leaves an unchanged output untouched, so that its library is not rebuilt for nothing.
Status write_if_changed(const std::string& path, const std::string& content) {
    // The three tests are: the read worked, the file exists, the content is equal. A failed read
    // falls through to the replacement, whose own result is then returned.
    auto previous = read_file_if_exists(path);
    if (previous && *previous && **previous == content) return {};
    return replace_file_contents(path, content);
}

}  // namespace
}  // namespace moxel

int main(int argc, char** argv) {
    // Wrong usage exits with 2 and a failed step with 1; either one makes the build step fail.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CATALOG.json OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    auto text = moxel::read_file(argv[1]);
    if (!text) {
        std::fprintf(stderr, "%s: %s\n", argv[1], text.error().c_str());
        return 1;
    }
    auto source = moxel::generate(*text);
    if (!source) {
        std::fprintf(stderr, "%s: %s\n", argv[1], source.error().c_str());
        return 1;
    }
    if (auto written = moxel::write_if_changed(argv[2], *source); !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
