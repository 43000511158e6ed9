/*
 * Checks how a configured value becomes its final text. One that starts with "!" runs as a shell
 * command and gives its trimmed output; another is a template whose $NAME and ${NAME} are replaced
 * from the environment. nullopt means that there is no usable value, as when a variable is unset,
 * empty or not UTF-8, or a command fails or prints only blanks.
 */
#include "config/src/resolve_config_value.h"

#include <gtest/gtest.h>

#include "platform/testing/scoped_env.h"

namespace moxel {
namespace {

using testing::ScopedEnv;

class ResolveConfigValue : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.set("MOXEL_T_KEY", "sk-123").set("MOXEL_T_OTHER", "two").set("MOXEL_T_EMPTY", "");
        env_.set("MOXEL_T_BAD", "\xff\xfe").unset("MOXEL_T_UNSET");
    }
    ScopedEnv env_;
};

// One unusable variable voids the whole template, while a malformed reference such as ${A-B} or $5
// stays as plain text. The escapes $$ and $! give "$" and "!", so "a$!b$$c" becomes "a!b$c".
TEST_F(ResolveConfigValue, Templates) {
    const struct {
        const char* configured;
        std::optional<std::string> expected;
    } cases[] = {
        {"plain-key", "plain-key"},
        {"", ""},
        {"$MOXEL_T_KEY", "sk-123"},
        {"${MOXEL_T_KEY}", "sk-123"},
        {"Bearer $MOXEL_T_KEY", "Bearer sk-123"},
        {"$MOXEL_T_KEY$MOXEL_T_OTHER", "sk-123two"},
        {"${MOXEL_T_KEY}x", "sk-123x"},
        {"$MOXEL_T_KEY.suffix", "sk-123.suffix"},
        {"$MOXEL_T_KEY-$MOXEL_T_UNSET", std::nullopt},
        {"$MOXEL_T_KEY-$MOXEL_T_EMPTY", std::nullopt},
        {"${MOXEL_T_BAD}", std::nullopt},
        {"$$MOXEL_T_KEY", "$MOXEL_T_KEY"},
        {"$!", "!"},
        {"a$!b$$c", "a!b$c"},
        {"cost $", "cost $"},
        {"$5 off", "$5 off"},
        {"${}", "${}"},
        {"${1ABC} $MOXEL_T_OTHER", "${1ABC} two"},
        {"${A-B}", "${A-B}"},
        {"${MOXEL_T_KEY", "${MOXEL_T_KEY"},
        {"x${ $MOXEL_T_OTHER", "x${ two"},
        {"$-x", "$-x"},
        {"caf\u00e9 $MOXEL_T_OTHER\u00e9", "caf\u00e9 two\u00e9"},
        {" !echo hi", " !echo hi"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_config_value(c.configured), c.expected) << c.configured;
}

// Only the ends are trimmed, so an inner line break stays. The last case prints an em space, x, an
// invalid byte and an em space: the Unicode blanks go and the byte becomes U+FFFD.
TEST_F(ResolveConfigValue, Commands) {
    const struct {
        const char* configured;
        std::optional<std::string> expected;
    } cases[] = {
        {"!echo '  word  '", "word"},
        {"!printf 'a\\nb\\n'", "a\nb"},
        {"!echo $MOXEL_T_KEY", "sk-123"},
        {"!echo out; exit 3", std::nullopt},
        {"!true", std::nullopt},
        {"!printf '\\t \\n'", std::nullopt},
        {"!", std::nullopt},
        {"!echo hidden >&2; echo shown", "shown"},
        {"!kill -9 $$", std::nullopt},
        {"!cat", std::nullopt},    // stdin is the null device: nothing to echo, and no hang
        {"!!true", std::nullopt},  // the second "!" belongs to the command
        {"!printf '\\342\\200\\203x\\377\\342\\200\\203'", "x\xEF\xBF\xBD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_config_value(c.configured), c.expected) << c.configured;
}

TEST(IsEnvNameChar, LettersDigitsAndUnderscore) {
    for (char c : std::string("azAZ09_")) EXPECT_TRUE(is_env_name_char(c)) << c;
    for (char c : std::string("-.$ {}\x80")) EXPECT_FALSE(is_env_name_char(c)) << c;
}

}  // namespace
}  // namespace moxel
