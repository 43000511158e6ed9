#pragma once
// Light views of entry lines for listings: the entry's type, a message's role and the type and
// text of its blocks, a session name. Scanned straight from the line without building the
// entry; unknown keys are skipped, a key given twice is an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

struct PeekBlock {
    std::string type;
    std::string text;  // empty when absent
};

struct PeekMessage {
    std::string role;
    std::vector<PeekBlock> content;  // empty when absent
};

struct PeekEntry {
    std::string type;
    std::optional<PeekMessage> message;
    std::optional<std::string> name;
};

// Whether the block texts are kept or only checked: a listing needs one text per file, and copying
// every other one out of a long file is most of the cost of reading it.
enum class PeekTexts : std::uint8_t { Keep, Skip };

Result<PeekEntry> parse_peek_entry(std::string_view line, PeekTexts texts = PeekTexts::Keep);

// A user message: the text of its first text block (empty when it has none); an assistant
// message: all its text blocks joined directly; any other role: empty.
std::string peek_message_text(const PeekMessage& message);

}  // namespace moxel
