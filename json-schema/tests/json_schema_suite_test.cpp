// The official JSON Schema Test Suite (Debian package json-schema-test-suite), drafts 4, 6 and
// 7, run against our validator. Groups that do not apply are listed below with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "json-schema/src/json_schema.h"
#include "platform/src/json.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// One exemption from the suite. The test remembers used entries by their address, so find_skip
// must hand out pointers into kSkips, not copies.
struct Skip {
    const char* draft;  // "" for every draft
    const char* file;   // relative to the draft's folder
    const char* group;  // "" for the whole file
    const char* reason;
};

// The first matching entry wins and is the only one marked as used. An entry wholly covered by an
// earlier one would therefore be reported as unused.
const Skip kSkips[] = {
    {"", "refRemote.json", "",
     "remote documents are never fetched: such references do not compile"},
    {"", "definitions.json", "",
     "refers to the draft's meta-schema by its web address, which is never fetched"},
    {"", "ref.json", "remote ref, containing refs itself",
     "refers to the draft's meta-schema by its web address, which is never fetched"},
    {"draft4", "optional/zeroTerminatedFloats.json", "",
     "integers are recognised by value in every draft, so 1.0 is an integer (and big integers read "
     "as "
     "floating-point numbers still count, as optional/bignum.json wants)"},
    {"", "optional/ecmascript-regex.json", "",
     "patterns are PCRE2 with ECMAScript escapes; PCRE2 knows \\Z, so the pattern compiles"},
    {"draft7", "optional/content.json", "",
     "contentMediaType and contentEncoding are annotations only"},
    {"draft7", "optional/format/idn-email.json", "", "not a checked format: annotation only"},
    {"draft7", "optional/format/idn-hostname.json", "", "not a checked format: annotation only"},
    {"draft7", "optional/format/iri.json", "", "not a checked format: annotation only"},
    {"draft7", "optional/format/iri-reference.json", "", "not a checked format: annotation only"},
    {"draft7", "optional/format/uri-template.json", "", "not a checked format: annotation only"},
    {"draft6", "optional/format.json", "format: uri-template",
     "not a checked format: annotation only"},
};

// The environment variable takes precedence over the Debian location. Neither path is checked
// here; the test skips itself when the draft's folder is missing.
fs::path suite_folder() {
    if (const char* configured = std::getenv("MOXEL_JSON_SCHEMA_TEST_SUITE")) return configured;
    return "/usr/share/json-schema-test-suite/tests";
}

// A file that does not parse is recorded as a failure without ending the test. EXPECT is needed
// for that, since the ASSERT macros do not work in a function that returns a value.
Json read_json_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json_lenient(text.str());
    EXPECT_TRUE(parsed.has_value()) << path;
    return parsed.value_or(Json());
}

// File and group names must match in full. The parameters are string views, so comparing them with
// the table's C strings compares text, not addresses.
const Skip* find_skip(std::string_view draft, std::string_view file, std::string_view group) {
    for (const Skip& skip : kSkips) {
        if (*skip.draft && skip.draft != draft) continue;
        if (skip.file != file) continue;
        if (!*skip.group || skip.group == group) return &skip;
    }
    return nullptr;
}

struct DraftCase {
    const char* folder;
    JsonSchemaDraft draft;
};

class JsonSchemaSuite : public testing::TestWithParam<DraftCase> {};

TEST_P(JsonSchemaSuite, EveryGroupThatApplies) {
    const fs::path folder = suite_folder() / GetParam().folder;
    if (!fs::is_directory(folder))
        GTEST_SKIP() << "JSON Schema Test Suite not installed at " << folder;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".json")
            files.push_back(entry.path());
    // Directory iteration has no specified order; sorting keeps the order of failures the same
    // from run to run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    std::set<const Skip*> used_skips;
    int run = 0;
    for (const fs::path& path : files) {
        // The generic form uses forward slashes on every platform, as the table's file names do,
        // for example "optional/format/iri.json".
        const std::string file = fs::relative(path, folder).generic_string();
        for (const Json& group : read_json_file(path)) {
            const std::string description = group.value("description", "");
            if (const Skip* skip = find_skip(GetParam().folder, file, description)) {
                used_skips.insert(skip);
                continue;
            }
            auto schema = JsonSchema::compile(group["schema"], GetParam().draft);
            // A group whose schema does not compile counts as one failure and its tests are not
            // run, but the remaining groups still are.
            if (!schema) {
                ADD_FAILURE() << file << " / " << description
                              << ": schema does not compile: " << schema.error();
                continue;
            }
            for (const Json& test : group["tests"]) {
                const std::vector<std::string> errors = schema->validate(test["data"]);
                const bool expected = test["valid"].get<bool>();
                // The validator reports no verdict of its own: an empty error list is what counts
                // as valid.
                EXPECT_EQ(errors.empty(), expected)
                    << file << " / " << description << " / " << test.value("description", "")
                    << "\n  data " << to_json_text(test["data"])
                    << (errors.empty() ? "" : "\n  first error: " + errors.front());
                ++run;
            }
        }
    }
    // Only executed tests are counted, so a run that skipped or failed to compile nearly
    // everything cannot pass unnoticed.
    EXPECT_GT(run, 100);
    // Every skip of this draft must still match something, or it hides nothing and should go.
    for (const Skip& skip : kSkips) {
        // The conversion to a string view matters: both sides are C strings, and comparing them
        // directly would compare pointers.
        if (*skip.draft && skip.draft != std::string_view(GetParam().folder)) continue;
        // An entry for all drafts may name a file that only some of them have. It must be used
        // only where its file exists.
        if (!fs::exists(folder / skip.file)) continue;
        EXPECT_TRUE(used_skips.contains(&skip))
            << "unused skip: " << skip.file << " / " << skip.group;
    }
}

// Each draft becomes a test of its own, named after its folder. GoogleTest allows only letters,
// digits and underscores in such names, which "draft4" and its siblings satisfy.
INSTANTIATE_TEST_SUITE_P(Drafts, JsonSchemaSuite,
                         testing::Values(DraftCase{"draft4", JsonSchemaDraft::Draft4},
                                         DraftCase{"draft6", JsonSchemaDraft::Draft6},
                                         DraftCase{"draft7", JsonSchemaDraft::Draft7}),
                         [](const testing::TestParamInfo<DraftCase>& info) {
                             return std::string(info.param.folder);
                         });

}  // namespace
}  // namespace moxel
