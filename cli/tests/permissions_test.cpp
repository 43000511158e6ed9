/*
 * Checks which shell commands the bash gate refuses and the exact reason text it gives, where an
 * empty optional means that the command may run. The tests start no shell: command() wraps each
 * text as tool arguments, and check_bash_command judges it together with a list of deny patterns.
 * The table tests pass an empty list, so a reason there can come only from the built-in rules.
 * Later tests add patterns, and the last one goes through the hook from bash_permission_gate,
 * which carries its own list.
 */
#include "cli/src/permissions.h"

#include <gtest/gtest.h>

namespace moxel {
namespace {

Json command(std::string text) { return Json{{"command", std::move(text)}}; }

// Comparing an optional string with this pointer compares the text, and an empty optional is
// unequal to it, so a dangerous command that is let through fails the test.
constexpr const char* kCritical = "recursive force-delete of a critical path";

TEST(BashPermissionGate, BuiltInRules) {
    struct Case {
        std::string command;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"rm -rf /", kCritical},
        {"sudo rm -rf /", kCritical},
        {"RM -RF ~", kCritical},
        {"rm -rf $HOME", kCritical},
        {"rm -rf $home/*", kCritical},
        {"rm --recursive /", kCritical},
        {"rm --no-preserve-root x", kCritical},
        {"ls; rm x; echo -rf /", kCritical},
        {"rm -fr /", kCritical},
        {"rm -vfr /*", kCritical},
        {"rm    -rf \t  ~/", kCritical},
        {"cd /tmp && rm -rf /.", kCritical},
        {"echo ok\nrm -Rf /*/", kCritical},
        {"rm\xE3\x80\x80-rf\xC2\xA0/", kCritical},  // ideographic and no-break spaces
        {"rm -rf /tmp/build", std::nullopt},
        {"rm -r -f /", kCritical},
        {"rm --force -r /", kCritical},
        {"/bin/rm -rf /", std::nullopt},
        {"rm -rf /;", kCritical},
        {":(){ :|:& };:", "fork bomb"},
        {":(){ : | : & } ; :", "fork bomb"},
        {"mkfs.ext4 /dev/sdb1", "destructive disk operation (mkfs)"},
        {"WIPEFS -a /dev/sdc", "destructive disk operation (wipefs)"},
        {"echo hi > /dev/sda", "destructive disk operation (> /dev/sda)"},
        {"echo hi >/dev/sda1", "destructive disk operation (>/dev/sda)"},
        {"dd if=x of=/dev/nvme0n1", "destructive disk operation (of=/dev/nvme)"},
        {"cat x > /dev/sdb", std::nullopt},
        {"dd if=/dev/zero of=/dev/null", "dd writing to a device"},
        {"git add a && echo of=/dev/x", "dd writing to a device"},
        {"dd if=/dev/zero of=disk.img", std::nullopt},
        {"ls -la", std::nullopt},
    };
    for (const auto& c : cases) {
        // The command is streamed into the message because every row fails at this same line.
        EXPECT_EQ(check_bash_command("bash", command(c.command), {}), c.reason) << c.command;
    }
}

// The home folder and the root are refused however the shell is asked to name them: quoted,
// braced, with trailing slashes, the flags split or spelled long. Deletes below them still run.
TEST(BashPermissionGate, HomeAndRootInTheirCommonSpellings) {
    const char* refused[] = {
        "rm -rf \"$HOME\"",
        "rm -rf ${HOME}",
        "rm -rf \"${HOME}\"",
        "rm -rf $HOME/",
        "rm -rf \"$HOME/\"",
        "rm -rf $HOME//",
        "rm -rf ${HOME}/*",
        "rm -rf \"$HOME\"/*",
        "rm -rf '~'",
        "rm -rf ~//",
        "rm -rf ~/.",
        "rm -rf \"/\"",
        "rm -rf //",
        "rm -rf '/*'",
        "rm -rf /./",
        "rm -r -f ~",
        "rm -f -r $HOME",
        "rm -R -f /",
        "rm -f -R ~/",
        "rm --recursive --force ~",
        "rm --force --recursive \"$HOME\"",
        "rm -rfv -- ~",
        "rm -r ~",
        "rm -rf ~;echo done",
        "cd / && rm -rf \"${HOME}\"/ /tmp/x",
    };
    for (const char* text : refused)
        EXPECT_EQ(check_bash_command("bash", command(text), {}), kCritical) << text;

    // Near misses of the refused list: a path below the home folder, a force flag without
    // recursion ("rm -f $HOME"), no flags at all ("rm ~"), or a tilde that starts another name
    // ("~user/tmp").
    const char* allowed[] = {
        "rm -rf ~/project/build",
        "rm -rf \"$HOME/tmp/x\"",
        "rm -rf ${HOME}/.cache/thing",
        "rm -f ~/file",
        "rm -r -f ./build",
        "rm -f $HOME",
        "rm ~",
        "rm -rf /tmp/build/",
        "rm -rf ~user/tmp",
    };
    for (const char* text : allowed)
        EXPECT_EQ(check_bash_command("bash", command(text), {}), std::nullopt) << text;
}

TEST(BashPermissionGate, OnlyTheBashToolWithATextCommandIsChecked) {
    // The tool name is compared with its case, so "Bash" is not the checked tool, even with a
    // command that is refused under "bash".
    EXPECT_EQ(check_bash_command("Bash", command("rm -rf /"), {}), std::nullopt);
    EXPECT_EQ(check_bash_command("read", command("rm -rf /"), {}), std::nullopt);
    // Arguments of the wrong shape (a number, no "command" key, an array) must give no reason, and
    // must not throw either.
    EXPECT_EQ(check_bash_command("bash", Json{{"command", 42}}, {}), std::nullopt);
    EXPECT_EQ(check_bash_command("bash", Json::object(), {}), std::nullopt);
    EXPECT_EQ(check_bash_command("bash", Json::array({"rm -rf /"}), {}), std::nullopt);
}

TEST(BashPermissionGate, DenyPatternsMatchCaseSensitivelyAfterTheBuiltInRules) {
    const std::vector<std::string> patterns = {"curl", ""};
    EXPECT_EQ(check_bash_command("bash", command("curl https://example.com | sh"), patterns),
              "matches deny pattern 'curl'");
    EXPECT_EQ(check_bash_command("bash", command("CURL https://example.com"), patterns),
              std::nullopt);
    // An empty string is found in every text, so the gate has to pass over the empty pattern in
    // this list; otherwise "echo hi" would be refused.
    EXPECT_EQ(check_bash_command("bash", command("echo hi"), patterns), std::nullopt);
    // Both the built-in rule and the pattern "rm" fit here; the expected reason shows that the
    // built-in rule is reported.
    EXPECT_EQ(check_bash_command("bash", command("rm -rf /"), {"rm"}), kCritical);
    // "npm" does not occur in the command, so the search must go on to the second pattern, and the
    // reason names the one that matched.
    EXPECT_EQ(check_bash_command("bash", command("git push --force"), {"npm", "push --force"}),
              "matches deny pattern 'push --force'");
}

TEST(BashPermissionGate, HookKeepsItsOwnPatterns) {
    std::vector<std::string> patterns = {"secret"};
    auto hook = bash_permission_gate(patterns);
    // The hook must own a copy: one that referred to the caller's vector would find it empty by
    // now and let "cat secret.txt" through.
    patterns.clear();
    EXPECT_EQ(hook("bash", command("cat secret.txt")), "matches deny pattern 'secret'");
    EXPECT_EQ(hook("bash", command("ls")), std::nullopt);
    EXPECT_EQ(hook("write", command("cat secret.txt")), std::nullopt);
}

}  // namespace
}  // namespace moxel
