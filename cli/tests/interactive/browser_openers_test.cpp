// Addresses reach the opener only when they are web addresses; ended openers are reaped.
#include "cli/src/modes/interactive/browser_openers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/src/fs.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using namespace std::chrono_literals;

TEST(BrowserOpeners, OnlyWebAddressesAndEndedOpenersAreReaped) {
    testing::TempDir folder;
    const auto opener = folder.write("opener", "#!/bin/sh\necho \"$@\" >> \"$0.log\"\n");
    // The script can be started only once its owner may execute it.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    BrowserOpeners openers;
    const std::pair<std::string_view, bool> cases[] = {
        {"https://auth.example.test/login?state=1", true},
        {"http://127.0.0.1:1455/cb", true},
        {"file:///etc/passwd", false},
        {"--help", false},
        {"https://example.test/a b", false},
        {"javascript:alert(1)", false},
    };
    for (auto [address, opened] : cases)
        EXPECT_EQ(openers.open(address, opener.string()), opened) << address;
    // A good address is not enough: open also returns false when the program does not exist.
    EXPECT_FALSE(openers.open("https://example.test/", (folder.path() / "missing").string()));

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The openers end in their own time, so reaping is repeated until none is left or 20 seconds
    // have passed.
    while (openers.reap() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(openers.reap(), 0u);
    // Read after the reaping, when the scripts have finished writing; a refused address would
    // appear here as an extra line.
    EXPECT_EQ(read_file(opener.string() + ".log").value_or(""),
              "https://auth.example.test/login?state=1\nhttp://127.0.0.1:1455/cb\n");
}

}  // namespace
}  // namespace moxel
