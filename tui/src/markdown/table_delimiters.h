#pragma once
// The markdown parser takes a table's delimiter row only when each of its cells holds at least
// three dashes, but GitHub-flavoured markdown (and the models that write it) is content with
// one: "|-|-|" and "|:-|-:|". This pass widens such cells before the parse.
#include <string>

namespace moxel {

// The text with the dashes of every short delimiter cell made three. A row counts only when it
// directly follows a row holding "|" that starts a block (at the text's start, after an empty
// line, a heading or a closing code fence), when neither is indented by four or more columns,
// and outside fenced code; the row itself must hold "|" (a lone dash line underlines a heading).
std::string widen_table_delimiter_rows(std::string text);

}  // namespace moxel
