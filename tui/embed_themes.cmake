# Turns the built-in theme files into a C++ source: cmake -DOUTPUT=... -DTHEMES_DIR=... -DNAMES=a,b -P
# Bytes are written as numbers so that no theme text can end a string literal early.
string(REPLACE "," ";" names "${NAMES}")
set(arrays "")
set(rows "")
foreach(name IN LISTS names)
  file(READ "${THEMES_DIR}/${name}.json" bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  string(APPEND arrays "constexpr char theme_${name}[] = {${bytes}};\n")
  string(APPEND rows "    {\"${name}\", {theme_${name}, sizeof theme_${name}}},\n")
endforeach()
set(content "// Generated from tui/themes/*.json at build time: edit those instead.
#include \"tui/src/builtin_theme_documents.h\"

#include <utility>

namespace moxel {
namespace {

${arrays}
constexpr std::pair<std::string_view, std::string_view> documents[] = {
${rows}};

}  // namespace

std::optional<std::string_view> builtin_theme_document(std::string_view name) {
    for (const auto& [theme_name, document] : documents) {
        if (theme_name == name) return document;
    }
    return std::nullopt;
}

}  // namespace moxel
")
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/write_if_changed.cmake")
write_if_changed("${OUTPUT}" "${content}")
