#include "ai/src/deferred_tool_arguments.h"

#include <mutex>

#include "ai/src/partial_json.h"

namespace moxel {

// The parser that the values read so far have advanced, and the text it has seen.
struct DeferredToolArguments::Reader {
    std::mutex mutex;
    StreamedToolArguments parser;
    SharedText parsed;

    Json value_of(const SharedText& text) {
        std::lock_guard lock(mutex);
        const std::string_view seen = parsed.view();
        // Only the first read after the text moved to a larger buffer compares the bytes.
        if (!text.extends(parsed) && !text.view().starts_with(seen))
            return parse_tool_arguments(text.view());  // an earlier state read after a later one
        parser.append(text.view().substr(seen.size()));
        parsed = text;
        return parser.value();
    }
};

DeferredToolArguments::DeferredToolArguments() : reader_(std::make_shared<Reader>()) {}

SharedJson DeferredToolArguments::value() const {
    return SharedJson::deferred(
        [reader = reader_, text = text_] { return reader->value_of(text); });
}

}  // namespace moxel
