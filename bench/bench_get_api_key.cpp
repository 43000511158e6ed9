// Credential resolution with a valid stored OAuth credential: one read of auth.json, no network.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "ai/src/message.h"
#include "auth/src/auth_store.h"
#include "auth/src/credential_resolution.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

void BM_GetApiKeyValidStoredOAuth(benchmark::State& state) {
    // mkdtemp overwrites the X's in place, so the string must be writable; afterwards it holds the
    // name of the created folder.
    std::string pattern = (fs::temp_directory_path() / "moxel-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    const fs::path folder = pattern;
    // 3,600,000 ms is one hour: the stored credentials stay unexpired for the whole run, which
    // keeps a token refresh out of the timing.
    const std::int64_t in_an_hour = now_millis() + 3'600'000;
    if (!store_api_key(folder, "openai", "sk-openai") ||
        !store_oauth_credential(folder, "anthropic",
                                {std::string(108, 'r'), std::string(108, 'a'), in_an_hour}) ||
        !store_oauth_credential(folder, "github-copilot",
                                {std::string(40, 'g'), std::string(400, 'c'), in_an_hour}))
        std::abort();
    // Only the lookup is timed; the three stores above happen once. A missing key aborts, so that
    // a failed lookup is never measured as a fast one.
    for (auto _ : state) {
        auto key = get_api_key(folder, "anthropic");
        if (!key) std::abort();
        benchmark::DoNotOptimize(key);
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_GetApiKeyValidStoredOAuth)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace moxel
