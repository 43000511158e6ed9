/*
 * Checks how a typed path finds a file whose stored name differs only in look-alike characters: a
 * narrow no-break space before PM, decomposed accents or a typographic apostrophe. The name as
 * typed comes first, variants are tried when it is missing, and the plainly resolved path is
 * returned if none of them exists.
 */
#include "config/src/read_path.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

TEST(CurlyApostropheVariant, ReplacesOnlyAsciiApostrophes) {
    EXPECT_EQ(curly_apostrophe_variant("it's Bob's \u2018x\u2019"),
              "it\u2019s Bob\u2019s \u2018x\u2019");
    EXPECT_EQ(curly_apostrophe_variant(""), "");
}

TEST(ResolveReadPath, FindsNamesStoredWithVariantCharacters) {
    testing::TempDir dir;
    dir.write("Screenshot 2024-05-01 at 3.04.05\u202FPM.png", "x");
    dir.write("shot 1.2\u202Fpm.png", "x");
    dir.write("cafe\u0301.txt", "x");              // decomposed accent
    dir.write("Bob\u2019s notes.txt", "x");        // typographic apostrophe
    dir.write("Jose\u0301\u2019s list.txt", "x");  // both
    dir.mkdir("re\u0301sume\u0301");
    dir.write("re\u0301sume\u0301/cv.txt", "x");  // a folder of the path decomposed
    // The typed side has ordinary spaces, single-character accents and ASCII apostrophes; the
    // result must carry the spelling on disk.
    const struct {
        const char* typed;
        const char* found;
    } cases[] = {
        {"Screenshot 2024-05-01 at 3.04.05 PM.png", "Screenshot 2024-05-01 at 3.04.05\u202FPM.png"},
        {"shot 1.2 pm.png", "shot 1.2\u202Fpm.png"},
        {"caf\u00e9.txt", "cafe\u0301.txt"},
        {"Bob's notes.txt", "Bob\u2019s notes.txt"},
        {"Jos\u00e9's list.txt", "Jose\u0301\u2019s list.txt"},
        {"r\u00e9sum\u00e9/cv.txt", "re\u0301sume\u0301/cv.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_read_path(dir.path(), c.typed), dir.path() / c.found) << c.typed;
}

TEST(ResolveReadPath, ExistingNameIsNeverReplaced) {
    testing::TempDir dir;
    // With both spellings on disk, trying a variant too early would return the wrong file.
    dir.write("Bob's notes.txt", "plain");
    dir.write("Bob\u2019s notes.txt", "curly");
    dir.write("at 3 PM.png", "plain");
    dir.write("at 3\u202FPM.png", "narrow");
    EXPECT_EQ(resolve_read_path(dir.path(), "Bob's notes.txt"), dir.path() / "Bob's notes.txt");
    EXPECT_EQ(resolve_read_path(dir.path(), "at 3 PM.png"), dir.path() / "at 3 PM.png");
}

TEST(ResolveReadPath, MissingNameWithoutVariantStaysAsResolved) {
    testing::TempDir dir;
    EXPECT_EQ(resolve_read_path(dir.path(), "@nothing's here 4 PM.txt"),
              dir.path() / "nothing's here 4 PM.txt");
    // A name that is not UTF-8 gets no variants.
    dir.write("bad\xff\u2019name", "x");
    // The curly spelling exists on disk, so getting the typed name back shows that no variant was
    // tried.
    EXPECT_EQ(resolve_read_path(dir.path(), "bad\xff'name"), dir.path() / "bad\xff'name");
    // The marker needs a full stop three bytes on: " PMx" is left alone.
    dir.write("x\u202FPMx", "x");
    EXPECT_EQ(resolve_read_path(dir.path(), "x PMx"), dir.path() / "x PMx");
}

}  // namespace
}  // namespace moxel
