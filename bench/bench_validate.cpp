// Validating tool arguments that carry one large string: the schema is compiled on every call,
// as the tool-call path does, and the pattern runs over the whole string.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/src/validate_arguments.h"
#include "platform/src/json.h"

namespace moxel {
namespace {

// About 1 MB of source-like text: printable lines of varied length.
std::string large_text() {
    // The numbers make the lines differ in length, so the pattern does not run over one repeated
    // block.
    std::string text;
    text.reserve(1 << 20);
    for (int line = 0; text.size() < (1 << 20); ++line) {
        text += "    const auto value_" + std::to_string(line) + " = compute(input[" +
                std::to_string(line % 97) + "], \"text with some words\");  // note\n";
    }
    // The loop ends at or past the target, in whole lines; cutting here makes the text exactly
    // 1048576 bytes, the count that run reports per iteration.
    text.resize(1 << 20);
    return text;
}

Json write_schema(const char* pattern) {
    Json schema = Json::parse(R"({
      "type": "object",
      "properties": {
        "path": {"type": "string", "minLength": 1},
        "content": {"type": "string"}
      },
      "required": ["path", "content"],
      "additionalProperties": false
    })");
    // Set after the parse, so the pattern's backslashes need no second escaping for the JSON text.
    schema["properties"]["content"]["pattern"] = pattern;
    return schema;
}

void run(benchmark::State& state, const char* pattern, bool coerce) {
    // Schema and arguments are built before the timed loop, so making the large text is not
    // measured.
    const Json schema = write_schema(pattern);
    const Json arguments = Json{{"path", "src/main.cpp"}, {"content", large_text()}};
    for (auto _ : state) {
        std::optional<std::string> problem;
        if (coerce) {
            // The coerced value is made anew in each iteration, so its cost is part of the time.
            Json coerced = coerce_arguments(schema, arguments);
            problem = validate_arguments(schema, coerced);
        } else {
            problem = validate_arguments(schema, arguments);
        }
        // A rejected string would give a time for the wrong path, so it is reported as an error.
        if (problem) state.SkipWithError(problem->c_str());
        benchmark::DoNotOptimize(problem);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(1 << 20));
}

void BM_Validate1MBStringClassPattern(benchmark::State& state) {
    run(state, "^[^\\u0000]*$", false);
}
// The look-aheads refuse blank text and require a semicolon; the generated lines satisfy both, so
// the final part still has to consume the whole string.
void BM_Validate1MBStringLookAheadPattern(benchmark::State& state) {
    run(state, "^(?!\\s*$)(?=[\\s\\S]*;)[\\s\\S]+$", false);
}
void BM_CoerceAndValidate1MBString(benchmark::State& state) { run(state, "^[^\\u0000]*$", true); }

BENCHMARK(BM_Validate1MBStringClassPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate1MBStringLookAheadPattern)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoerceAndValidate1MBString)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace moxel
