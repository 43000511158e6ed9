/*
 * Checks the model table by its exact text: row order, shortened context sizes, filtering and
 * column widths. An empty list still yields the header line, which later checks use as the
 * expected result for no match and cut off where only rows matter.
 */
#include "cli/src/oneshot/model_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace moxel {
namespace {

Model model(std::string provider, std::string id, std::string name, std::uint64_t context,
            std::uint64_t max_out, bool reasoning) {
    Model m;
    m.provider = std::move(provider);
    m.id = std::move(id);
    m.name = std::move(name);
    m.context_window = context;
    m.max_tokens = max_out;
    m.reasoning = reasoning;
    return m;
}

TEST(ModelListing, SortsFormatsAndFilters) {
    // The input is deliberately unsorted: rows come out by provider, then by id. Context sizes are
    // cut, not rounded, so 999999 becomes 999K and 500 becomes 0K, while 1000000 switches to 1M.
    const std::vector<Model> models = {
        model("openai", "gpt-x", "GPT X", 1000000, 32000, true),
        model("anthropic", "claude-b", "Claude B", 200000, 64000, false),
        model("anthropic", "claude-a", "Claude A", 999999, 8, true),
        model("local", "tiny", "Tiny", 500, 100, false),
    };
    EXPECT_EQ(model_listing_text(models, std::nullopt),
              "PROVIDER     MODEL                            NAME                       CONTEXT   "
              "MAXOUT  THINK\n"
              "anthropic    claude-a                         Claude A                      999K    "
              "    8    yes\n"
              "anthropic    claude-b                         Claude B                      200K    "
              "64000     no\n"
              "local        tiny                             Tiny                            0K    "
              "  100     no\n"
              "openai       gpt-x                            GPT X                           1M    "
              "32000    yes\n");
    const std::string header = model_listing_text({}, std::nullopt);
    EXPECT_EQ(model_listing_text(models, "nothing"), header);
    // The filter ignores case and also searches the name: the id claude-b has a hyphen, so only
    // "Claude B" can match. The single-row table loses its own header before it is appended.
    EXPECT_EQ(model_listing_text(models, "CLAUDE B"),
              header + model_listing_text({models[1]}, std::nullopt).substr(header.size()));
    EXPECT_EQ(model_listing_text(models, "gpt").size(), model_listing_text(models, "GPT").size());
    // Ignoring case extends beyond ASCII. Equal sizes mean the row survived the filter, since a
    // miss would leave just the header.
    EXPECT_EQ(model_listing_text({model("p", "x", "ÉCLAIR", 1, 1, false)}, "éclair").size(),
              model_listing_text({model("p", "x", "ÉCLAIR", 1, 1, false)}, std::nullopt).size());
    // A value longer than its column pushes the rest of the line to the right.
    EXPECT_EQ(
        model_listing_text({model("a-very-long-provider", "m", "n", 1000, 1, false)}, std::nullopt)
            .substr(header.size()),
        "a-very-long-provider m" + std::string(32, ' ') + "n" + std::string(31, ' ') +
            "1K        1     no\n");
}

}  // namespace
}  // namespace moxel
