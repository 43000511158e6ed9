# Turns the manual pages into a C++ source: cmake -DOUTPUT=... -DDOCS_DIR=... -DPAGES=a.md,b.md -P
# Bytes are written as numbers so that no page text can end a string literal early.
string(REPLACE "," ";" pages "${PAGES}")
set(arrays "")
set(rows "")
set(index 0)
foreach(page IN LISTS pages)
  file(READ "${DOCS_DIR}/${page}" bytes HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${bytes}")
  string(APPEND arrays "constexpr char page_${index}[] = {${bytes}};\n")
  string(APPEND rows "    {\"${page}\", {page_${index}, sizeof page_${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from the markdown files of docs/ at build time: edit those instead.
#include \"cli/src/manual_pages.h\"

namespace moxel {
namespace {

${arrays}
constexpr ManualPage pages[] = {
${rows}};

}  // namespace

std::span<const ManualPage> manual_pages() { return pages; }

}  // namespace moxel
")
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/write_if_changed.cmake")
write_if_changed("${OUTPUT}" "${content}")
