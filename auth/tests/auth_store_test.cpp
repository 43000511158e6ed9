/*
 * Checks how credentials reach auth.json and come back from it, working on real files in a
 * temporary folder. The tests store, remove or hand-write entries, then compare the file's exact
 * text, its mode bits or the loaded map. Where a test needs a particular starting file it writes
 * "cfg/auth.json" directly, so the reading rules are tried on text that the store functions would
 * not produce. Status and listing take the environment lookup as a function, so a test decides
 * which providers seem to have a key. The last test forks real processes, because the file lock
 * has to hold between processes and not just between threads.
 */
#include "auth/src/auth_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ai/src/provider_keys.h"
#include "platform/src/fs.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

// Follows symlinks, as stat does. The struct starts zeroed, so a failed stat gives 0, which
// matches none of the expected modes and fails the comparison. The mask drops the file type but
// keeps setuid, setgid and sticky along with the permission bits.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

class AuthStore : public ::testing::Test {
  protected:
    fs::path folder() const { return dir_.path() / "cfg"; }
    // The fallback text is not JSON, so an unreadable file shows up as an ordinary mismatch in the
    // failure output instead of an access to an empty result.
    std::string file_text() const {
        return read_file(auth_json_path(folder())).value_or("<unreadable>");
    }

    testing::TempDir dir_;
};

TEST_F(AuthStore, FirstStoreCreatesPrivateFolderAndFile) {
    // A missing file loads as an empty map. The folder does not exist yet either, so the store
    // that follows has to create both.
    EXPECT_TRUE(load_auth_file(folder()).empty());
    ASSERT_TRUE(store_api_key(folder(), "openai", "$OPENAI_KEY"));
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(mode_of(auth_json_path(folder())), 0600u);
    // The key is written exactly as given, dollar sign included: storing does not expand it. The
    // text also fixes the two-space indent and the absence of a final newline.
    EXPECT_EQ(
        file_text(),
        "{\n  \"openai\": {\n    \"type\": \"api_key\",\n    \"key\": \"$OPENAI_KEY\"\n  }\n}");
}

// auth.json linked in from a dotfiles folder: the file there gets the key and stays private,
// the link stays.
TEST_F(AuthStore, WritesThroughALinkedAuthFile) {
    // The target starts with the looser mode 0644, so the 0600 at the end can only come from the
    // store tightening it.
    const fs::path kept =
        dir_.write("dotfiles/auth.json", R"({"openai": {"type": "api_key", "key": "o"}})");
    ::chmod(kept.c_str(), 0644);
    fs::create_directories(folder());
    fs::create_symlink(kept, auth_json_path(folder()));
    ASSERT_TRUE(store_api_key(folder(), "anthropic", "a"));
    // read_symlink throws when the path is not a link, so a store that renamed a new file over the
    // link would fail here.
    EXPECT_EQ(fs::read_symlink(auth_json_path(folder())), kept);
    EXPECT_EQ(read_file(kept),
              "{\n  \"anthropic\": {\n    \"type\": \"api_key\",\n    \"key\": \"a\"\n  },\n"
              "  \"openai\": {\n    \"type\": \"api_key\",\n    \"key\": \"o\"\n  }\n}");
    EXPECT_EQ(mode_of(kept), 0600u);
}

TEST_F(AuthStore, GoldenFileWithSortedProviders) {
    // Stored in the order openai, anthropic, but expected in the file as anthropic, openai: the
    // order comes from the provider names, not from the order of the calls.
    ASSERT_TRUE(store_api_key(folder(), "openai", "sk-o"));
    ASSERT_TRUE(store_oauth_credential(folder(), "anthropic", {"r-1", "a-1", 1700000000000}));
    EXPECT_EQ(file_text(),
              "{\n"
              "  \"anthropic\": {\n"
              "    \"type\": \"oauth\",\n"
              "    \"refresh\": \"r-1\",\n"
              "    \"access\": \"a-1\",\n"
              "    \"expires\": 1700000000000\n"
              "  },\n"
              "  \"openai\": {\n"
              "    \"type\": \"api_key\",\n"
              "    \"key\": \"sk-o\"\n"
              "  }\n"
              "}");
    EXPECT_EQ(auth_file_text({}), "{}");
}

TEST_F(AuthStore, StoreReplacesAndRemoveDeletes) {
    // A negative expiry is accepted. The API key stored next takes the place of this entry
    // although it is of another kind, since a provider has one credential at a time.
    ASSERT_TRUE(store_oauth_credential(folder(), "anthropic", {"r", "a", -5}));
    ASSERT_TRUE(store_api_key(folder(), "anthropic", "sk-a"));
    ASSERT_TRUE(store_api_key(folder(), "groq", "g"));
    CredentialMap expected{{"anthropic", ApiKeyCredential{"sk-a"}},
                           {"groq", ApiKeyCredential{"g"}}};
    EXPECT_EQ(load_auth_file(folder()), expected);
    // The bool inside the result tells whether there was something to remove, which keeps "nothing
    // there" (false) apart from a real error.
    EXPECT_EQ(remove_credential(folder(), "anthropic"), Result<bool>(true));
    EXPECT_EQ(load_auth_file(folder()), (CredentialMap{{"groq", ApiKeyCredential{"g"}}}));
    EXPECT_EQ(remove_credential(folder(), "groq"), Result<bool>(true));
    // Removing the last provider leaves a file with an empty object; the file itself is not
    // deleted.
    EXPECT_EQ(file_text(), "{}");
}

TEST_F(AuthStore, RemovingAnAbsentProviderLeavesFileUntouched) {
    // With no file at all, a removal succeeds with false and must not create one as a side effect.
    EXPECT_EQ(remove_credential(folder(), "openai"), Result<bool>(false));
    EXPECT_FALSE(fs::exists(auth_json_path(folder())));
    ASSERT_TRUE(store_api_key(folder(), "openai", "k"));
    struct stat before {};
    ::stat(auth_json_path(folder()).c_str(), &before);
    EXPECT_EQ(remove_credential(folder(), "anthropic"), Result<bool>(false));
    struct stat after {};
    ::stat(auth_json_path(folder()).c_str(), &after);
    // Replacing the file by rename would change the inode, and rewriting it in place would change
    // the time, so both are compared. Nanoseconds matter because two writes can fall within the
    // same second.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(AuthStore, ReadingRules) {
    // Accepted: keys in any order, unknown keys, a negative expiry, and a repeated provider, where
    // the last one wins (key "2"). Refused: a missing or wrongly typed field, an unknown type,
    // text after the object, a byte that is not UTF-8, and 9223372036854775808, which is one above
    // the largest signed 64-bit value. An empty file is refused too, although a missing one counts
    // as no credentials.
    const struct {
        const char* content;
        std::optional<CredentialMap> expected;  // none: the file does not load
    } cases[] = {
        {R"({"a": {"key": "k", "type": "api_key", "note": "x"}})",
         CredentialMap{{"a", ApiKeyCredential{"k"}}}},
        {R"({"a": {"type": "oauth", "refresh": "r", "access": "x", "expires": -1}})",
         CredentialMap{{"a", OAuthFields{"r", "x", -1}}}},
        {R"({"a": {"type": "api_key", "key": "1"}, "a": {"type": "api_key", "key": "2"}})",
         CredentialMap{{"a", ApiKeyCredential{"2"}}}},
        {"{}", CredentialMap{}},
        {R"({"a": {"type": "oauth", "access": "x", "expires": 1}})", std::nullopt},
        {R"({"a": {"type": "oauth", "refresh": "r", "access": "x", "expires": 1.5}})",
         std::nullopt},
        {R"({"a": {"type": "oauth", "refresh": "r", "access": "x", "expires": 9223372036854775808}})",
         std::nullopt},
        {R"({"a": {"type": "api_key", "key": 5}})", std::nullopt},
        {R"({"a": {"type": "bearer", "key": "k"}})", std::nullopt},
        {R"({"a": {"key": "k"}})", std::nullopt},
        {R"({"a": {"type": "api_key", "key": "k"}} x)", std::nullopt},
        {R"(["a"])", std::nullopt},
        {"{\"a\": {\"type\": \"api_key\", \"key\": \"\xff\"}}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        dir_.write("cfg/auth.json", c.content);
        auto read = read_auth_file(folder());
        if (c.expected) {
            EXPECT_EQ(read, Result<CredentialMap>(*c.expected)) << c.content;
        } else {
            // Must be an ASSERT: the next line asks for the error, which exists only when the read
            // failed.
            ASSERT_FALSE(read) << c.content;
            EXPECT_TRUE(read.error().starts_with("cannot read auth.json: ")) << read.error();
            // load_auth_file hides the failure behind an empty map, so a caller that must tell a
            // broken file from an absent one needs read_auth_file.
            EXPECT_TRUE(load_auth_file(folder()).empty()) << c.content;
        }
    }
}

TEST_F(AuthStore, ExtraKeysAreDroppedAtTheNextSave) {
    // A save writes the parsed map back, not the old text, so the "note" that the reader skipped
    // is gone afterwards and "type" comes before "key".
    dir_.write("cfg/auth.json", R"({"b": {"type": "api_key", "note": "n", "key": "k"}})");
    ASSERT_TRUE(store_api_key(folder(), "a", "k2"));
    EXPECT_EQ(file_text(),
              "{\n  \"a\": {\n    \"type\": \"api_key\",\n    \"key\": \"k2\"\n  },\n"
              "  \"b\": {\n    \"type\": \"api_key\",\n    \"key\": \"k\"\n  }\n}");
}

TEST_F(AuthStore, StoreRefusesAFileThatDoesNotLoad) {
    // Only the anthropic entry is bad: it lacks "access" and "expires". The whole file still
    // counts as unloadable, and a store that went on from an empty map would wipe out the good
    // openai key.
    const std::string broken =
        R"({"anthropic": {"type": "oauth", "refresh": "r"}, "openai": {"type": "api_key", "key": "k"}})";
    dir_.write("cfg/auth.json", broken);
    const Status stored = store_api_key(folder(), "groq", "g");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("cannot read auth.json: ")) << stored.error();
    EXPECT_FALSE(store_oauth_credential(folder(), "groq", {"r", "a", 1}));
    EXPECT_EQ(file_text(), broken);
}

TEST_F(AuthStore, WriteErrorsAreReported) {
    // A regular file takes the folder's path, so creating the folder fails, and the caller gets
    // the system's own error text.
    dir_.write("cfg", "a file where the folder should be");
    EXPECT_EQ(store_api_key(folder(), "openai", "k"), fail("File exists"));
}

TEST_F(AuthStore, StatusAndListing) {
    ASSERT_TRUE(store_api_key(folder(), "openai", "k"));
    ASSERT_TRUE(store_oauth_credential(folder(), "anthropic", {"r", "a", 1}));  // long expired
    ASSERT_TRUE(store_api_key(folder(), "custom-llm", "k"));
    // "my-own" gets a key here but is missing from the expected listing below: the status can be
    // asked for any name, while the listing takes environment keys just for providers it already
    // knows.
    const EnvKeyLookup env = [](std::string_view provider) -> std::optional<std::string> {
        if (provider == "openai" || provider == "groq" || provider == "xai" || provider == "my-own")
            return "env-key";
        return std::nullopt;
    };
    // openai has both a stored key and an environment key, and the stored one decides. For
    // anthropic the passed expiry changes nothing, because the status tells where a credential is,
    // not whether it still works.
    EXPECT_EQ(auth_status_of(folder(), "openai", env), CredentialKind::StoredApiKey);
    EXPECT_EQ(auth_status_of(folder(), "anthropic", env), CredentialKind::StoredOAuth);
    EXPECT_EQ(auth_status_of(folder(), "my-own", env), CredentialKind::Environment);
    EXPECT_EQ(auth_status_of(folder(), "google", env), CredentialKind::None);
    // Stored and environment providers are merged into one list sorted by name. "custom-llm"
    // appears because it is stored, known or not, and openai appears once.
    const std::vector<std::pair<std::string, CredentialKind>> expected = {
        {"anthropic", CredentialKind::StoredOAuth}, {"custom-llm", CredentialKind::StoredApiKey},
        {"groq", CredentialKind::Environment},      {"openai", CredentialKind::StoredApiKey},
        {"xai", CredentialKind::Environment},
    };
    EXPECT_EQ(list_configured_providers(folder(), env), expected);
    EXPECT_EQ(credential_kind_display(CredentialKind::StoredApiKey), "auth.json (api_key)");
    EXPECT_EQ(credential_kind_display(CredentialKind::StoredOAuth), "auth.json (oauth)");
    EXPECT_EQ(credential_kind_display(CredentialKind::Environment), "env");
}

// amazon-bedrock and google-vertex always have a key marker for requests; the listing shows them
// only when one of their own variables is set.
TEST_F(AuthStore, ListingOfTheAmbientProviders) {
    testing::ScopedEnv env;
    // Clears the variables first, so that cloud settings of whoever runs the tests cannot put
    // entries in the listing that should be empty.
    for (const char* name : {"AWS_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_BEARER_TOKEN_BEDROCK",
                             "GOOGLE_APPLICATION_CREDENTIALS", "GOOGLE_CLOUD_PROJECT"})
        env.unset(name);
    const EnvKeyLookup lookup = [](std::string_view provider) {
        return api_key_from_env(provider);
    };
    EXPECT_TRUE(api_key_from_env("amazon-bedrock"));
    EXPECT_EQ(list_configured_providers(folder(), lookup),
              (std::vector<std::pair<std::string, CredentialKind>>{}));
    // One variable for each provider is enough to have it listed.
    env.set("AWS_BEARER_TOKEN_BEDROCK", "t").set("GOOGLE_CLOUD_PROJECT", "p");
    EXPECT_EQ(list_configured_providers(folder(), lookup),
              (std::vector<std::pair<std::string, CredentialKind>>{
                  {"amazon-bedrock", CredentialKind::Environment},
                  {"google-vertex", CredentialKind::Environment}}));
}

TEST_F(AuthStore, OAuthFieldsOfCredential) {
    EXPECT_EQ(oauth_fields_of(OAuthFields{"r", "a", 7}), (OAuthFields{"r", "a", 7}));
    EXPECT_EQ(oauth_fields_of(ApiKeyCredential{"k"}), std::nullopt);
}

// Every store takes the lock and re-reads, so concurrent processes lose nothing.
TEST_F(AuthStore, ConcurrentProcessesKeepEveryCredential) {
    constexpr int kProcesses = 20;
    // The folder is made before the forks, so the children compete over the file and not over
    // creating the folder.
    ASSERT_TRUE(ensure_private_dir(folder()));
    // The pipe is a starting gate. Nothing is ever written to it: each child blocks in read until
    // the last write end is closed, and then gets end-of-file. That is why every child first
    // closes its own copy of the write end, and the parent closes its copy after the last fork.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit. Returning would carry on the loop with more forks,
        // run the rest of the test a second time and tear down the fixture's folder while others
        // still use it.
        if (pid == 0) {
            ::close(start[1]);
            char byte;
            (void)::read(start[0], &byte, 1);  // all children start together
            const bool ok = bool(store_api_key(folder(), "provider-" + std::to_string(i),
                                               "key-" + std::to_string(i)));
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    // All children are waited for before the file is read, so the count below is final.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const CredentialMap stored = load_auth_file(folder());
    // An update lost between two processes would show here as fewer than 20 entries, even when
    // every child reported success.
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(kProcesses));
    for (int i = 0; i < kProcesses; ++i)
        EXPECT_EQ(stored.at("provider-" + std::to_string(i)),
                  Credential(ApiKeyCredential{"key-" + std::to_string(i)}));
}

}  // namespace
}  // namespace moxel
