#pragma once
// A JSON Schema validator over our JSON values (drafts 4, 6 and 7), used to check tool
// arguments. Patterns run on PCRE2 under match limits: a pattern that reaches them makes the
// value invalid with the message "pattern too complex: {pattern}".
#include <memory>
#include <string>
#include <vector>

#include "platform/src/json.h"
#include "platform/src/result.h"

namespace moxel {

enum class JsonSchemaDraft { Draft4, Draft6, Draft7 };

struct CompiledJsonSchema;

class JsonSchema {
  public:
    // A schema ready to check values: keyword shapes checked, patterns compiled, every "$ref"
    // resolved. Fails when the schema is malformed, a pattern does not compile, a reference
    // leads outside the schema (nothing is ever fetched) or references loop without reaching
    // into the value. The "$schema" of the root picks the draft; `default_draft` otherwise.
    static Result<JsonSchema> compile(const Json& schema,
                                      JsonSchemaDraft default_draft = JsonSchemaDraft::Draft7);

    // One message for every error, in the order found; empty when the value is valid.
    std::vector<std::string> validate(const Json& value) const;

    JsonSchemaDraft draft() const;

  private:
    explicit JsonSchema(std::shared_ptr<const CompiledJsonSchema> compiled);

    std::shared_ptr<const CompiledJsonSchema> compiled_;
};

}  // namespace moxel
