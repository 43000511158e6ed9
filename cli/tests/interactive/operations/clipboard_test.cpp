// The clipboard programs: output capture, piping, the image type choice, the time limit and the
// private files of pasted images.
#include "cli/src/modes/interactive/operations/clipboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "cli/src/modes/interactive/operations/clipboard_image.h"
#include "platform/src/fs.h"
#include "platform/testing/scoped_env.h"
#include "platform/testing/temp_dir.h"

namespace moxel {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Writing the same name again replaces the script, which tests use to change a program's behaviour
// midway. A name such as "bin/xclip" needs its folder to be made first.
std::string script(const TempDir& folder, const std::string& name, const std::string& body) {
    const auto path = folder.write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

// Returns 0 when the file cannot be examined, which matches no mode expected here. The wider mask
// keeps the setuid, setgid and sticky bits, so a comparison with 0700 also proves them clear.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// A process that was killed may stay a zombie until its parent (gone here) is replaced.
bool ends_soon(pid_t pid) {
    // At most 500 rounds of 10 ms, about five seconds, since a killed process does not disappear
    // at once.
    for (int i = 0; i < 500; ++i) {
        if (::kill(pid, 0) != 0) return true;
        auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        // The state letter follows the parenthesised command name, and Z is a zombie: dead, but
        // still found by kill().
        if (stat && stat->find(") Z") != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Clipboard, MimeBase) {
    // Everything from the first semicolon is dropped and the rest trimmed: " image/png ;
    // charset=x" becomes " image/png ", then "image/png".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"image/png", "image/png"},
        {" image/png ; charset=x", "image/png"},
        {"text/plain;a;b", "text/plain"},
        {"", ""},
    };
    for (auto [text, base] : cases) EXPECT_EQ(mime_base(text), base) << text;
}

TEST(Clipboard, PickImageMime) {
    // The picked type keeps its parameters, because it is later used to ask the clipboard for
    // exactly that entry. An image type outside the preferred ones, such as TIFF, is still taken
    // when nothing better is listed, and blanks or a carriage return around a line do not count.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        // The preference decides, not the listing's order.
        {"image/gif\nimage/png\n", "image/png"},
        {"text/plain\nimage/png;foo=bar\n", "image/png;foo=bar"},
        {"  image/jpeg  \r\nimage/webp", "image/jpeg"},
        {"image/webp\nimage/gif", "image/webp"},
        {"TARGETS\nimage/tiff\n", "image/tiff"},
        {"text/plain\nUTF8_STRING\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [listing, picked] : cases)
        EXPECT_EQ(pick_image_mime(listing), picked) << listing;
}

TEST(Clipboard, RunCapture) {
    TempDir folder;
    // Success without output is an empty string, which callers can tell from the absent value of a
    // failure.
    EXPECT_EQ(run_capture(script(folder, "silent", "exit 0\n"), {}), "");
    // printf repeats its format for each argument, so "a b|c|" shows that "a b" arrived as one
    // argument and was not split by a shell.
    EXPECT_EQ(run_capture(script(folder, "echo", "printf '%s|' \"$@\"\n"), {"a b", "c"}), "a b|c|");
    // A failing program's output is thrown away, even though something was printed.
    EXPECT_EQ(run_capture(script(folder, "fails", "echo out; exit 1\n"), {}), std::nullopt);
    EXPECT_EQ(run_capture((folder.path() / "missing").string(), {}), std::nullopt);
    // Its input is empty, not ours.
    EXPECT_EQ(run_capture(script(folder, "reads", "cat\n"), {}), "");
}

TEST(Clipboard, PipeToCommand) {
    TempDir folder;
    const std::string record = (folder.path() / "record").string();
    // Stores its input beside itself, as $0 is the script's path. The extra output checks that a
    // program which also prints does not disturb the copy.
    const std::string copier = script(folder, "copier", "cat > \"$0.out\"; echo noise\n");
    EXPECT_TRUE(pipe_to_command(copier, {}, "clip text\n"));
    EXPECT_EQ(read_file(copier + ".out").value_or(""), "clip text\n");
    EXPECT_TRUE(pipe_to_command(copier, {}, ""));
    // The "?" separates a missing file from an empty one: an empty text must still run the program
    // and overwrite the earlier clip.
    EXPECT_EQ(read_file(copier + ".out").value_or("?"), "");
    // It reads everything and then fails, so the exit status alone must turn the result to false.
    EXPECT_FALSE(pipe_to_command(script(folder, "refuses", "cat >/dev/null; exit 3\n"), {}, "x"));
    EXPECT_FALSE(pipe_to_command((folder.path() / "missing").string(), {}, "x"));
    // A program that stops reading early has not taken the text, whatever its exit status.
    EXPECT_FALSE(
        pipe_to_command(script(folder, "early", "exit 0\n"), {}, std::string(1 << 20, 'x')));
}

// A hung clipboard program and what it started are killed when the limit has passed.
TEST(Clipboard, TimeLimitKillsTheProgramsGroup) {
    TempDir folder;
    const std::string pids = (folder.path() / "pids").string();
    // The script notes the pid of a background sleep and then becomes a sleep itself, so two
    // processes have to be killed.
    const std::string body = "sleep 100 & echo $! > " + pids + "\nexec sleep 100\n";
    for (bool piping : {false, true}) {
        SCOPED_TRACE(piping);
        const std::string hung = script(folder, piping ? "hung_pipe" : "hung_capture", body);
        const auto start = std::chrono::steady_clock::now();
        const bool succeeded = piping ? pipe_to_command(hung, {}, "x", 300ms)
                                      : run_capture(hung, {}, 300ms).has_value();
        EXPECT_FALSE(succeeded);
        // Far above the 300 ms limit to allow for a slow machine, yet far below the 100 seconds
        // the program would take by itself.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        const auto background = read_file(pids);
        ASSERT_TRUE(background);
        // The pid is that of the background sleep, so killing only the started program would not
        // be enough.
        EXPECT_TRUE(ends_soon(std::stoi(*background)));
    }
}

TEST(Clipboard, CopyWithWlCopyElseXclip) {
    TempDir folder;
    const std::string bin = (folder.path() / "bin").string();
    folder.mkdir("bin");
    const std::string log = (folder.path() / "log").string();
    script(folder, "bin/wl-copy", "cat > " + log + ".wl\n");
    script(folder, "bin/xclip", "echo called >> " + log + "\n");
    testing::ScopedEnv env;
    // The fake programs come first, and the system folders stay in the path because the scripts
    // need cat.
    env.set("PATH", bin + ":/usr/bin:/bin");
    EXPECT_TRUE(copy_to_clipboard("via wayland"));
    EXPECT_EQ(read_file(log + ".wl").value_or(""), "via wayland");
    // Only the fake xclip writes this file, so its absence proves that xclip was not called after
    // wl-copy had succeeded.
    EXPECT_FALSE(std::filesystem::exists(log));

    // Now wl-copy takes the whole text but reports failure, which must lead to a second try with
    // xclip.
    script(folder, "bin/wl-copy", "cat > /dev/null; exit 1\n");
    script(folder, "bin/xclip", "echo \"$@\" >> " + log + "; cat >> " + log + "\n");
    EXPECT_TRUE(copy_to_clipboard("the answer"));
    // The first line holds the arguments and the rest is the input, which arrives without an added
    // line break.
    EXPECT_EQ(read_file(log).value_or(""), "-selection clipboard\nthe answer");
    script(folder, "bin/xclip", "exit 1\n");
    EXPECT_FALSE(copy_to_clipboard("x"));
}

TEST(ClipboardImage, ReadsThePreferredTypeFromWaylandElseX11) {
    TempDir folder;
    folder.mkdir("bin");
    const std::string bin = (folder.path() / "bin").string();
    const std::string log = (folder.path() / "log").string();
    testing::ScopedEnv env;
    env.set("PATH", bin + ":/usr/bin:/bin");
    // Logs each call before answering. The listing puts GIF ahead of PNG, so taking PNG shows that
    // preference wins over order.
    script(folder, "bin/wl-paste",
           "echo \"wl $*\" >> " + log +
               "\ncase \"$1\" in --list-types) printf 'text/plain\\nimage/gif\\nimage/png;x=1\\n';;"
               " *) printf PNG;; esac\n");
    script(folder, "bin/xclip", "echo \"x $*\" >> " + log + "; exit 1\n");
    CancelToken cancel;
    auto image = read_clipboard_image(cancel);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytes, "PNG");
    // The reported type has lost its parameter, while the log below shows that the request used
    // the full "image/png;x=1" as listed.
    EXPECT_EQ(image->mime, "image/png");
    EXPECT_EQ(read_file(log).value_or(""),
              "wl --list-types\nwl --type image/png;x=1 --no-newline\n");

    // No Wayland clipboard: the X11 one, the listed type first, then the preferred ones.
    std::filesystem::remove(log);
    script(folder, "bin/wl-paste", "exit 1\n");
    // With the arguments "-selection clipboard -t TYPE -o" the fourth one is the type. TIFF is
    // listed but cannot be read, and only JPEG gives data.
    script(folder, "bin/xclip",
           "echo \"x $*\" >> " + log +
               "\ncase \"$4\" in TARGETS) printf 'image/tiff\\n';; image/jpeg) printf JPG;;"
               " *) exit 1;; esac\n");
    image = read_clipboard_image(cancel);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bytes, "JPG");
    EXPECT_EQ(image->mime, "image/jpeg");
    // The listed TIFF is tried, then PNG, then JPEG. The log ends there because the first type
    // that gives data stops the search.
    EXPECT_EQ(read_file(log).value_or(""),
              "x -selection clipboard -t TARGETS -o\n"
              "x -selection clipboard -t image/tiff -o\n"
              "x -selection clipboard -t image/png -o\n"
              "x -selection clipboard -t image/jpeg -o\n");

    // Only text on the clipboard: no image.
    script(folder, "bin/wl-paste",
           "case \"$1\" in --list-types) echo text/plain;; *) echo words;; esac\n");
    script(folder, "bin/xclip", "case \"$4\" in TARGETS) echo UTF8_STRING;; *) exit 1;; esac\n");
    // This wl-paste answers "words" to any type it is asked for, so reading without a listed image
    // type would wrongly return text as an image.
    EXPECT_FALSE(read_clipboard_image(cancel));
}

TEST(ClipboardImage, PrivateFilesRemovedWithTheFolder) {
    TempDir parent;
    std::filesystem::path folder, png, jpg;
    {
        PastedImageFolder images(parent.path());
        // No folder exists until the first image is saved, so a session without pastes leaves
        // nothing to remove.
        EXPECT_FALSE(images.folder());
        auto saved = images.save({"PNGBYTES", "image/png"});
        ASSERT_TRUE(saved) << saved.error();
        png = *saved;
        saved = images.save({"JPG", "image/jpeg"});
        ASSERT_TRUE(saved) << saved.error();
        jpg = *saved;
        ASSERT_TRUE(images.folder());
        // Copied out of the block, because the path is needed after the object that owns the
        // folder is gone.
        folder = *images.folder();
        EXPECT_EQ(folder.parent_path(), parent.path());
        EXPECT_EQ(png.parent_path(), folder);
        EXPECT_EQ(mode_of(folder), 0700u);
        EXPECT_EQ(mode_of(png), 0600u);
        EXPECT_EQ(read_file(png).value_or(""), "PNGBYTES");
        EXPECT_TRUE(png.filename().string().starts_with("moxel-clipboard-"));
        EXPECT_EQ(png.extension(), ".png");
        EXPECT_EQ(jpg.extension(), ".jpg");
        EXPECT_NE(png, jpg);
    }
    // Leaving the block destroyed the object, which must remove the folder even though two files
    // were still in it.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(ClipboardImage, Extensions) {
    // Types without an extension of their own here, such as TIFF and BMP, fall back to "png".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/webp", "webp"},
        {"image/gif", "gif"}, {"image/tiff", "png"}, {"image/bmp", "png"},
    };
    for (auto [mime, extension] : cases) EXPECT_EQ(image_extension(mime), extension) << mime;
}

}  // namespace
}  // namespace moxel
