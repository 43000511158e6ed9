/*
 * Checks storing a key given on the command line or on stdin, and listing where each provider's
 * credential comes from. The runs within a test share one folder, so what one run stores is still
 * there for the next. Results are checked both in the printed text and by loading the credential
 * file again.
 */
#include "cli/src/oneshot/credential_one_shot.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "auth/src/auth_store.h"
#include "cli/tests/login/credential_flag_run.h"

namespace moxel {
namespace {

TEST_F(CredentialFlags, SetKey) {
    // The first '=' separates the two parts and both are trimmed: " openai = sk=a=b " gives openai
    // and sk=a=b. A lone "=" is accepted and stored with an empty provider and an empty key.
    const std::tuple<std::string, int, std::string, std::string, std::string> cases[] = {
        {" openai = sk=a=b ", 0, "moxel: stored api_key for openai\n", "openai", "sk=a=b"},
        {"=", 0, "moxel: stored api_key for \n", "", ""},
    };
    for (const auto& [value, code, out, provider, key] : cases) {
        const Run result = run([&](const auto& c) { return run_set_key_flag(value, c); });
        EXPECT_EQ(result.code, code);
        EXPECT_EQ(result.out, out);
        EXPECT_EQ(std::get<ApiKeyCredential>(load_auth_file(folder()).at(provider)).key, key);
    }
    // "-" takes the key from stdin, trimmed; no key there stores nothing.
    const Run piped =
        run([&](const auto& c) { return run_set_key_flag(" groq = - ", c); }, "  gsk-1=2 \n");
    EXPECT_EQ(piped.code, 0) << piped.err;
    EXPECT_EQ(piped.out, "moxel: stored api_key for groq\n");
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(std::get<ApiKeyCredential>(load_auth_file(folder()).at("groq")).key, "gsk-1=2");
    const Run empty = run([&](const auto& c) { return run_set_key_flag("xai=-", c); }, " \n");
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(empty.err, "moxel: --set-key: no key on stdin\n");
    EXPECT_FALSE(load_auth_file(folder()).contains("xai"));

    // Without '=' the argument is malformed and exits with 2, while a missing key or a failed
    // store exits with 1.
    const Run bad = run([&](const auto& c) { return run_set_key_flag("openai", c); });
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.err, "moxel: --set-key expects provider=key\n");
}

TEST_F(CredentialFlags, StoreFailuresExitWithOne) {
    // A plain file occupies the path of the configuration folder, so nothing can be stored below
    // it.
    dir_.write("cfg", "a file where the folder should be");
    const Run set_key = run([&](const auto& c) { return run_set_key_flag("openai=k", c); });
    EXPECT_EQ(set_key.code, 1);
    EXPECT_TRUE(set_key.err.starts_with("moxel: ")) << set_key.err;
    EXPECT_EQ(set_key.out, "");
}

TEST_F(CredentialFlags, AuthStatus) {
    EXPECT_EQ(run([&](const auto& c) { return run_auth_status_flag(c); }).out,
              "(no credentials found; set a provider env var or run --login)\n");
    ASSERT_TRUE(store_api_key(folder(), "openai", "k"));
    ASSERT_TRUE(store_oauth_credential(folder(), "anthropic", {"r", "a", 1}));
    // openai is now both stored and in the environment. The listing shows it once, from the file;
    // groq has only its variable, and the lines are sorted by provider across both sources.
    env_["openai"] = "x";
    env_["groq"] = "y";
    const Run result = run([&](const auto& c) { return run_auth_status_flag(c); });
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, "anthropic: auth.json (oauth)\ngroq: env\nopenai: auth.json (api_key)\n");
}

}  // namespace
}  // namespace moxel
