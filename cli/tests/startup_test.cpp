/*
 * Checks which single job a command line leads to and which steps run on the way there. A
 * recording set of steps takes the place of the real work: each step notes its name in order, and
 * the kinds of job return different codes, so the value from run_startup shows whose answer was
 * passed on. The tests parse real argument lists, run the startup and compare both the calls and
 * the code.
 */
#include "cli/src/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace moxel {
namespace {

using Calls = std::vector<std::string>;

// Gives the text under which a one-shot job is recorded. The switch has no default, so compilers
// that warn about unhandled enumerators can point out a new flag; the last return only serves
// values outside the enumeration.
std::string flag_name(OneShotFlag flag) {
    switch (flag) {
        case OneShotFlag::list_models:
            return "list_models";
        case OneShotFlag::list_sessions:
            return "list_sessions";
        case OneShotFlag::tree:
            return "tree";
        case OneShotFlag::navigate:
            return "navigate";
        case OneShotFlag::share:
            return "share";
        case OneShotFlag::export_path:
            return "export_path";
        case OneShotFlag::name:
            return "name";
        case OneShotFlag::set_key:
            return "set_key";
        case OneShotFlag::auth_status:
            return "auth_status";
    }
    return "?";
}

// Records which steps ran; each job answers with its own exit code.
class RecordingSteps final : public StartupSteps {
  public:
    // The answer of config_dir(); a test resets it to play a system on which no folder can be
    // found.
    std::optional<std::filesystem::path> folder = std::filesystem::path("/config");
    Calls calls;

    std::optional<std::filesystem::path> config_dir() override {
        calls.push_back("config_dir");
        return folder;
    }
    int run_subcommand(const CliArgs&) override {
        calls.push_back("subcommand");
        return 11;
    }
    int run_login(const CliArgs&) override {
        calls.push_back("login");
        return 12;
    }
    int run_logout(const CliArgs&) override {
        calls.push_back("logout");
        return 13;
    }
    // Records the folder as well, which shows that the answer of config_dir() is what gets handed
    // on.
    void register_custom_models(const std::filesystem::path& config_folder) override {
        calls.push_back("custom_models " + config_folder.string());
    }
    // All one-shot flags share code 14, so the flag goes into the recorded text, as in "one_shot
    // tree".
    int run_one_shot(OneShotFlag flag, const CliArgs&) override {
        calls.push_back("one_shot " + flag_name(flag));
        return 14;
    }
    void install_manual_pages(const std::filesystem::path& config_folder) override {
        calls.push_back("manual_pages " + config_folder.string());
    }
    int run_mode(const CliArgs&) override {
        calls.push_back("mode");
        // Looked up while the mode runs, since the test clears the variable afterwards. The null
        // check comes first because a string must not be built from a null pointer.
        mode_saw_offline = std::getenv("MOXEL_OFFLINE") != nullptr &&
                           std::string(std::getenv("MOXEL_OFFLINE")) == "1";
        return 7;
    }
    bool mode_saw_offline = false;
};

// The list starts after the program name. A refused command line is recorded as a failure and the
// test goes on with default arguments.
CliArgs parsed(const std::vector<std::string>& argv) {
    Result<CliArgs> args = parse_args(argv);
    EXPECT_TRUE(args.has_value());
    return args.value_or(CliArgs{});
}

// `code` is empty where an option such as --help was printed and no job ran, which is distinct
// from a job that returned 0.
struct OrderCase {
    std::vector<std::string> argv;
    std::optional<int> code;
    Calls calls;
};

TEST(Startup, RunsExactlyOneJobInTheFixedOrder) {
    const Calls before_one_shots{"config_dir", "custom_models /config"};
    const auto then = [&](std::string last) {
        Calls calls = before_one_shots;
        calls.push_back(std::move(last));
        return calls;
    };
    // The cases let jobs compete: a subcommand beats --login, --login beats --logout even when it
    // is written second, and --logout beats the one-shot flags. The first three end before custom
    // models are registered, and the manual pages are installed only on the way to the mode.
    const OrderCase cases[] = {
        {{}, 7, {"config_dir", "custom_models /config", "manual_pages /config", "mode"}},
        {{"-p", "hi", "--mode", "rpc"},
         7,
         {"config_dir", "custom_models /config", "manual_pages /config", "mode"}},
        {{"--list-models", "--list-sessions"}, 14, then("one_shot list_models")},
        {{"--auth-status", "--tree"}, 14, then("one_shot tree")},
        {{"--set-key", "a=b", "--export", "x.html", "--name", "n"},
         14,
         then("one_shot export_path")},
        {{"--share", "--navigate", "id"}, 14, then("one_shot navigate")},
        {{"--login", "anthropic", "--list-sessions"}, 12, {"config_dir", "login"}},
        {{"--logout", "openai", "--login", "anthropic"}, 12, {"config_dir", "login"}},
        {{"--logout", "openai", "--tree"}, 13, {"config_dir", "logout"}},
        {{"list", "--login", "anthropic", "--tree"}, 11, {"config_dir", "subcommand"}},
        {{"install", "./pkg"}, 11, {"config_dir", "subcommand"}},
        // Help, version and changelog are printed before anything else is looked at.
        {{"install", "./pkg", "--help"}, std::nullopt, {}},
        {{"--version", "--login", "anthropic"}, std::nullopt, {}},
    };
    for (const OrderCase& test : cases) {
        SCOPED_TRACE(::testing::PrintToString(test.argv));
        RecordingSteps steps;
        ::testing::internal::CaptureStdout();
        const std::optional<int> code = run_startup(parsed(test.argv), steps);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(code, test.code);
        EXPECT_EQ(steps.calls, test.calls);
    }
}

TEST(Startup, FirstOneShotFlagWinsInItsFixedOrder) {
    const std::vector<std::vector<std::string>> flags{
        {"--list-models"},   {"--list-sessions"},  {"--tree"},
        {"--navigate", "e"}, {"--share"},          {"--export", "f"},
        {"--name", "n"},     {"--set-key", "p=k"}, {"--auth-status"},
    };
    // Tries all 36 pairs of the nine flags. An index in the list has to equal the enumerator's
    // value, so a new flag must take the same place in both. With --share --tree the indexes are 4
    // and 2, and tree must win with value 2.
    for (std::size_t earlier = 0; earlier < flags.size(); ++earlier) {
        for (std::size_t later = earlier + 1; later < flags.size(); ++later) {
            // The later flag comes first on the command line; the order of testing decides.
            std::vector<std::string> argv = flags[later];
            argv.insert(argv.end(), flags[earlier].begin(), flags[earlier].end());
            const std::optional<OneShotFlag> winner = first_one_shot_flag(parsed(argv));
            ASSERT_TRUE(winner.has_value());
            EXPECT_EQ(static_cast<std::size_t>(*winner), earlier) << ::testing::PrintToString(argv);
        }
    }
    EXPECT_FALSE(first_one_shot_flag(parsed({"-p", "x", "--offline"})).has_value());
}

TEST(Startup, WithoutAConfigurationFolderOnlyHelpVersionAndChangelogRun) {
    // The changelog subcommand is among the failing ones, because subcommands need the folder
    // first; the --changelog option below does without it.
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {}, {"-p", "x"}, {"list"}, {"changelog"}, {"--login", "anthropic"}, {"--tree"}}) {
        SCOPED_TRACE(::testing::PrintToString(argv));
        RecordingSteps steps;
        steps.folder.reset();
        ::testing::internal::CaptureStderr();
        const std::optional<int> code = run_startup(parsed(argv), steps);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "moxel: cannot find a home folder; set MOXEL_CONFIG_DIR\n");
        EXPECT_EQ(code, 1);
        EXPECT_EQ(steps.calls, Calls{"config_dir"});
    }
    for (const std::vector<std::string>& argv :
         std::vector<std::vector<std::string>>{{"--help"}, {"--version"}, {"--changelog"}}) {
        RecordingSteps steps;
        steps.folder.reset();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(run_startup(parsed(argv), steps), std::nullopt);
        EXPECT_FALSE(::testing::internal::GetCapturedStdout().empty());
        // For these options the folder is not even asked for.
        EXPECT_TRUE(steps.calls.empty());
    }
}

TEST(Startup, ChangelogSubcommandPrintsWhatTheOptionPrints) {
    RecordingSteps steps;
    ::testing::internal::CaptureStdout();
    // The code is 0 and not the recorder's 11, so the startup answers this subcommand itself
    // without calling run_subcommand.
    EXPECT_EQ(run_startup(parsed({"changelog"}), steps), 0);
    const std::string subcommand = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_startup(parsed({"--changelog"}), steps), std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), subcommand);
    EXPECT_TRUE(subcommand.starts_with("moxel 0.1.0\n"));
}

TEST(Startup, OfflineReachesTheEnvironmentOfWhatRunsLater) {
    ::unsetenv("MOXEL_OFFLINE");
    // The variable is cleared beforehand so that a value inherited from the shell cannot make the
    // test pass, and again at the end because --offline sets it for the whole process, where later
    // tests would see it.
    RecordingSteps steps;
    EXPECT_EQ(run_startup(parsed({"--offline"}), steps), 7);
    EXPECT_TRUE(steps.mode_saw_offline);
    ::unsetenv("MOXEL_OFFLINE");
}

}  // namespace
}  // namespace moxel
