#pragma once
// The arguments of a tool call while its provider streams them. The text grows by fragments and
// every state of it goes into an event's partial message, but most readers (print mode, the
// interactive transcript) never read the arguments of a partial message: a state's value is
// worked out only when something reads it, so a call streamed in many small fragments costs
// time in proportion to its length, not to its square.
#include <memory>
#include <string_view>

#include "platform/src/shared_json.h"
#include "platform/src/shared_text.h"

namespace moxel {

class DeferredToolArguments {
  public:
    DeferredToolArguments();

    void append(std::string_view fragment) { text_.append(fragment); }
    std::string_view text() const { return text_.view(); }

    // parse_tool_arguments(text()) of the text as it is now, worked out when first read (on any
    // thread). States read in the order they came are parsed incrementally, each read carrying
    // on where the one before stopped.
    SharedJson value() const;

  private:
    struct Reader;
    SharedText text_;
    std::shared_ptr<Reader> reader_;  // shared by the values handed out
};

}  // namespace moxel
