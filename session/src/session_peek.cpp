/*
 * Reads one line of JSON into a PeekEntry in a single pass, and picks display text out of its
 * message. parse_peek_entry, read_message and read_block each check the opening character, walk
 * one object and hand the keys they know to a reader for the value. All three share one
 * JsonScanner, so each callback has to consume exactly its own value.
 */
#include "session/src/session_peek.h"

#include <fmt/format.h>

#include "platform/src/json_scanner.h"

namespace moxel {

namespace {

// How an error names the value at the cursor.
std::string_view kind_at(JsonScanner& scanner) {
    // Judged by the first character alone: whatever opens no other kind, such as `-5` or `7`,
    // counts as a number.
    switch (scanner.peek()) {
        case '"':
            return "string";
        case '{':
            return "map";
        case '[':
            return "sequence";
        case 't':
        case 'f':
            return "boolean";
        case 'n':
            return "null";
        default:
            return "number";
    }
}

// The keys met so far in one object; a second one is an error.
class SeenKeys {
  public:
    Status add(std::string_view key) {
        for (const auto& seen : keys_)
            if (seen == key) return fail(fmt::format("duplicate field `{}`", key));
        // Skipped keys are recorded as well, so an unknown key given twice fails like a known one.
        keys_.emplace_back(key);
        return {};
    }
    bool has(std::string_view key) const {
        for (const auto& seen : keys_)
            if (seen == key) return true;
        return false;
    }

  private:
    std::vector<std::string> keys_;
};

// Looks without consuming, so the reader that follows still finds the opener. A role of 5 fails
// with "invalid type: number, expected a string"; the end of the input gets its own message.
Status expect_kind(JsonScanner& scanner, char opener, std::string_view expected) {
    if (scanner.peek() == opener) return {};
    if (scanner.at_end()) return fail(scanner.error("EOF while parsing a value"));
    return fail(
        scanner.error(fmt::format("invalid type: {}, expected {}", kind_at(scanner), expected)));
}

Status read_text(JsonScanner& scanner, std::string& out) {
    if (auto kind = expect_kind(scanner, '"', "a string"); !kind) return kind;
    return scanner.read_string(out);
}

Status read_block(JsonScanner& scanner, PeekBlock& block, PeekTexts texts) {
    if (auto kind = expect_kind(scanner, '{', "struct PeekBlock"); !kind) return kind;
    SeenKeys seen;
    auto status = scanner.read_object([&](std::string_view key) -> Status {
        if (auto added = seen.add(key); !added) return added;
        if (key == "type") return read_text(scanner, block.type);
        if (key == "text") {
            if (texts == PeekTexts::Keep) return read_text(scanner, block.text);
            // Skip demands a string just as Keep does, but block.text stays empty.
            if (auto kind = expect_kind(scanner, '"', "a string"); !kind) return kind;
            return scanner.skip_string();
        }
        return scanner.skip_value();
    });
    if (!status) return status;
    // Keys may come in any order, so a missing one is known only once the object has been read.
    if (!seen.has("type")) return fail("missing field `type`");
    return {};
}

Status read_message(JsonScanner& scanner, PeekMessage& message, PeekTexts texts) {
    if (auto kind = expect_kind(scanner, '{', "struct PeekMessage"); !kind) return kind;
    SeenKeys seen;
    auto status = scanner.read_object([&](std::string_view key) -> Status {
        if (auto added = seen.add(key); !added) return added;
        if (key == "role") return read_text(scanner, message.role);
        if (key == "content") {
            if (auto kind = expect_kind(scanner, '[', "a sequence"); !kind) return kind;
            // Each block is filled before the next emplace_back, which may move the vector's
            // storage and invalidate the reference.
            return scanner.read_array(
                [&] { return read_block(scanner, message.content.emplace_back(), texts); });
        }
        return scanner.skip_value();
    });
    if (!status) return status;
    if (!seen.has("role")) return fail("missing field `role`");
    return {};
}

}  // namespace

Result<PeekEntry> parse_peek_entry(std::string_view line, PeekTexts texts) {
    JsonScanner scanner(line);
    PeekEntry entry;
    SeenKeys seen;
    if (auto kind = expect_kind(scanner, '{', "struct PeekEntry"); !kind) return fail(kind.error());
    auto status = scanner.read_object([&](std::string_view key) -> Status {
        if (auto added = seen.add(key); !added) return added;
        if (key == "type") return read_text(scanner, entry.type);
        if (key == "message") {
            // `null` leaves the optional empty, the same as an absent key.
            if (scanner.peek() == 'n') return scanner.read_literal("null");
            return read_message(scanner, entry.message.emplace(), texts);
        }
        if (key == "name") {
            if (scanner.peek() == 'n') return scanner.read_literal("null");
            return read_text(scanner, entry.name.emplace());
        }
        return scanner.skip_value();
    });
    if (!status) return fail(status.error());
    // Text after the object fails here, before the check for `type`.
    if (auto end = scanner.finish(); !end) return fail(end.error());
    if (!seen.has("type")) return fail("missing field `type`");
    return entry;
}

// Works from the kept texts: for a message parsed with PeekTexts::Skip the result is empty
// whatever the role.
std::string peek_message_text(const PeekMessage& message) {
    if (message.role == "user") {
        for (const auto& block : message.content)
            if (block.type == "text") return block.text;
        return {};
    }
    if (message.role == "assistant") {
        std::string text;
        for (const auto& block : message.content)
            if (block.type == "text") text.append(block.text);
        return text;
    }
    return {};
}

}  // namespace moxel
