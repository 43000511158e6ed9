// A paste whose end marker never comes (a broken terminal, a cut connection) must not swallow
// every later key: after about a second without a byte it ends, what it holds goes into the
// editor, and the bytes after that are keys again. A shorter pause inside a paste does not end it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cli/tests/interactive/interactive_fixture.h"
#include "cli/tests/support/pty_run.h"

namespace moxel {
namespace {

using testing::completion;
using testing::InteractiveFixture;
using testing::sse_response;
using testing::start_in_pty;
using namespace std::chrono_literals;

TEST(UnterminatedPaste, AShortPauseInsideAPasteKeepsItOnePaste) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("pasted")));
    auto moxel = start_in_pty(f);
    ASSERT_TRUE(moxel) << moxel.error();
    const std::size_t from = moxel->output().size();
    moxel->write("\x1b[200~first\rsec");
    std::this_thread::sleep_for(300ms);  // the pause in the paste
    // Read as keys, this CR would submit the first half.
    moxel->write("ond\rthird\x1b[201~");
    ASSERT_TRUE(moxel->read_until_text("third", from)) << moxel->output();
    EXPECT_TRUE(f.server.requests().empty());
    moxel->write("\r");
    ASSERT_TRUE(moxel->read_until_text("pasted", from)) << moxel->output();
    EXPECT_EQ(f.request_messages(0).back()["content"], "first\nsecond\nthird");
}

TEST(UnterminatedPaste, APasteWithoutItsEndIsInsertedAndKeysFollow) {
    InteractiveFixture f;
    f.server.respond(sse_response(completion("answered")));
    auto moxel = start_in_pty(f);
    ASSERT_TRUE(moxel) << moxel.error();
    const std::size_t from = moxel->output().size();
    const auto pasted_at = std::chrono::steady_clock::now();
    moxel->write("\x1b[200~one\rtwo");
    // Drawn once the paste has had no byte for about a second.
    ASSERT_TRUE(moxel->read_until_text("two", from)) << moxel->output();
    EXPECT_GE(std::chrono::steady_clock::now() - pasted_at, 900ms);
    EXPECT_TRUE(f.server.requests().empty());
    // Keys again: "!" is typed, the late end marker is dropped, Enter submits.
    moxel->write("!\x1b[201~\r");
    ASSERT_TRUE(moxel->read_until_text("answered", from)) << moxel->output();
    EXPECT_EQ(f.request_messages(0).back()["content"], "one\ntwo!");
}

}  // namespace
}  // namespace moxel
