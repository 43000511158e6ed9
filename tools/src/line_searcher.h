#pragma once
// The per-file search of the grep tool: every line of a file is matched on its own, with
// context lines around the matches and a per-file match limit. Files are read in chunks (never
// mapped); a byte-order mark selects UTF-16 decoding, a UTF-8 one is skipped, and everything
// else is searched as raw bytes.
#include <fcntl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/regex.h"
#include "platform/src/result.h"

namespace moxel {

struct LineEntry {
    std::uint64_t number = 0;  // counted from 1
    std::string text;          // the line as truncate_line shows it
    bool is_match = false;
    bool shortened = false;  // truncate_line cut it
};

class LineSearcher {
  public:
    // `regex` must have been compiled with multi-line anchors (RegexOptions::multiline). When
    // `required` is not empty, every line the regex matches must contain it: the text is then
    // scanned for it and the regex runs only on the lines that hold it.
    LineSearcher(Regex regex, std::size_t context, std::uint64_t limit, std::string required = {});

    // Appends the entries of one file to `entries` (cleared first). A file that cannot be opened
    // or read leaves `entries` empty. Fails only when the pattern reached the regular-expression
    // engine's limits, with the engine's message. A relative `path` is taken from the folder
    // `directory_fd` when one is given.
    Result<void> search_file(const char* path, std::vector<LineEntry>& entries,
                             int directory_fd = AT_FDCWD);

    // The same over text already in memory, as if it were a file's content.
    Result<void> search_text(std::string_view content, std::vector<LineEntry>& entries);

    // Whether the pattern can peek past the edges of a line (look-around, \A, \z, \G, verbs),
    // so that each line must be matched on its own rather than inside a larger block.
    static bool needs_single_lines(std::string_view pattern);

  private:
    class Source;
    Result<void> search(Source& source, std::vector<LineEntry>& entries);

    Regex regex_;
    std::size_t context_;
    std::uint64_t limit_;
    bool single_lines_;
    std::string required_;
    std::string buffer_;   // a window of the file: whole lines plus the unfinished last one
    std::string scratch_;  // raw bytes before UTF-16 decoding
};

// UTF-16 of one byte order to UTF-8, chunk by chunk: an odd byte or a high surrogate at the end
// of a chunk waits for the next one. Unpaired surrogates become U+FFFD.
struct Utf16Decoder {
    bool big_endian = false;
    int pending_byte = -1;
    char32_t high_surrogate = 0;

    void decode(std::string_view bytes, std::string& out);
    void finish(std::string& out);
};

}  // namespace moxel
