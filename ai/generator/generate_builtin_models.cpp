// Turns the built-in model catalog (models.json) into the C++ tables of
// ai/src/builtin_models.h, so that no start of the program parses it:
//   generate_builtin_models CATALOG.json OUTPUT.cpp
// Each model goes through model_from_json, the reader of the catalog's form, so the tables hold
// exactly what reading the file gives; a catalog it refuses fails the build.
#include <cstdio>
#include <string>
#include <string_view>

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
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string level_enumerator(ThinkingLevel level) {
    std::string name(thinking_level_name(level));
    if (level == ThinkingLevel::XHigh) return "XHigh";
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

std::string double_literal(double value) {
    std::string out;
    write_json_double(out, value);
    return out;
}

Result<std::string> compat_value_literal(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return std::string("nullptr");
        case Json::value_t::boolean:
            return std::string(value.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
            return "std::int64_t{" + std::to_string(value.get<std::int64_t>()) + "}";
        case Json::value_t::number_unsigned:
            return "std::uint64_t{" + std::to_string(value.get<std::uint64_t>()) + "u}";
        case Json::value_t::number_float:
            return double_literal(value.get<double>());
        case Json::value_t::string:
            return "std::string_view(" + literal(value.get<std::string>()) + ")";
        default:
            return fail("compat values must be null, booleans, numbers or strings");
    }
}

// The tables of one model (named after its index) and its row of the model table.
struct ModelSource {
    std::string tables;
    std::string row;
};

Result<ModelSource> model_source(std::size_t index, std::string_view group, std::string_view key,
                                 const Model& model) {
    ModelSource source;
    const std::string suffix = std::to_string(index);
    auto span_of = [&](const std::string& table) { return "std::span(" + table + ")"; };

    std::string levels = "std::nullopt";
    if (model.thinking_level_map) {
        const std::string table = "kBuiltinLevels" + suffix;
        levels = "std::span<const BuiltinThinkingLevel>()";
        if (!model.thinking_level_map->empty()) {
            source.tables += "constexpr BuiltinThinkingLevel " + table + "[] = {\n";
            for (const auto& [level, value] : *model.thinking_level_map)
                source.tables += "    {ThinkingLevel::" + level_enumerator(level) + ", " +
                                 (value ? literal(*value) : std::string("std::nullopt")) + "},\n";
            source.tables += "};\n";
            levels = span_of(table);
        }
    }

    const std::string input_table = "kBuiltinInput" + suffix;
    std::string input = "{}";
    if (!model.input.empty()) {
        source.tables += "constexpr std::string_view " + input_table + "[] = {";
        for (const auto& kind : model.input) source.tables += literal(kind) + ", ";
        source.tables += "};\n";
        input = span_of(input_table);
    }

    std::string headers = "std::nullopt";
    if (model.headers) {
        const std::string table = "kBuiltinHeaders" + suffix;
        headers = "std::span<const BuiltinHeader>()";
        if (!model.headers->empty()) {
            source.tables += "constexpr BuiltinHeader " + table + "[] = {\n";
            for (const auto& [name, value] : *model.headers)
                source.tables += "    {" + literal(name) + ", " + literal(value) + "},\n";
            source.tables += "};\n";
            headers = span_of(table);
        }
    }

    std::string compat = "std::nullopt";
    if (model.compat) {
        if (!model.compat->is_object()) return fail("compat must be an object");
        const std::string table = "kBuiltinCompat" + suffix;
        compat = "std::span<const BuiltinCompatMember>()";
        if (!model.compat->empty()) {
            source.tables += "constexpr BuiltinCompatMember " + table + "[] = {\n";
            for (const auto& [member, value] : model.compat->items()) {
                auto value_literal = compat_value_literal(value);
                if (!value_literal) return fail(member + ": " + value_literal.error());
                source.tables += "    {" + literal(member) + ", " + *value_literal + "},\n";
            }
            source.tables += "};\n";
            compat = span_of(table);
        }
    }

    source.row =
        "    {" + literal(group) + ", " + literal(key) + ",\n     " + literal(model.id) + ", " +
        literal(model.name) + ", " + literal(model.api) + ", " + literal(model.provider) + ", " +
        literal(model.base_url) + ",\n     " + (model.reasoning ? "true" : "false") + ", " +
        levels + ", " + input + ",\n     {" + double_literal(model.cost.input) + ", " +
        double_literal(model.cost.output) + ", " + double_literal(model.cost.cache_read) + ", " +
        double_literal(model.cost.cache_write) + "}, " + std::to_string(model.context_window) +
        "u, " + std::to_string(model.max_tokens) + "u,\n     " + headers + ", " + compat + "},\n";
    return source;
}

Result<std::string> generate(std::string_view catalog_text) {
    auto root = parse_json(catalog_text);
    if (!root) return fail(root.error());
    if (!root->is_object()) return fail("the catalog is not an object");
    std::string tables, rows;
    std::size_t index = 0;
    for (const auto& [group, models] : root->items()) {
        if (!models.is_object()) return fail("provider " + group + " is not an object");
        for (const auto& [key, value] : models.items()) {
            auto model = model_from_json(value);
            if (!model) return fail(group + "/" + key + ": " + model.error());
            auto source = model_source(index++, group, key, *model);
            if (!source) return fail(group + "/" + key + ": " + source.error());
            tables += source->tables;
            rows += source->row;
        }
    }
    return "// Generated from ai/src/models/models.json at build time: edit that file instead.\n"
           "#include <cstdint>\n"
           "#include <optional>\n"
           "#include <span>\n"
           "#include <string_view>\n\n"
           "#include \"ai/src/builtin_models.h\"\n\n"
           "namespace moxel {\n"
           "namespace {\n\n" +
           tables + "\nconstexpr BuiltinModel kBuiltinModels[] = {\n" + rows +
           "};\n\n"
           "}  // namespace\n\n"
           "std::span<const BuiltinModel> builtin_models() { return kBuiltinModels; }\n\n"
           "}  // namespace moxel\n";
}

// Leaves an unchanged output untouched, so that its library is not rebuilt for nothing.
Status write_if_changed(const std::string& path, const std::string& content) {
    auto previous = read_file_if_exists(path);
    if (previous && *previous && **previous == content) return {};
    return replace_file_contents(path, content);
}

}  // namespace
}  // namespace moxel

int main(int argc, char** argv) {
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
