/*
 * Covers packages from the manifest entry to the folders they provide. Each fixture test builds a
 * small tree with a config folder, where git clones are kept, and a project folder, whose
 * moxel.toml names the packages. From there the tests follow the steps of the commands: reading a
 * source text into a request, checking it for overlaps, finding the package folder, collecting its
 * resource folders, and updating or removing it. No test contacts a git host; sources are either
 * refused before that or represented by hand-made folders.
 */
#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "tool-sources/src/packages/installation.h"
#include "tool-sources/src/packages/package_commands.h"
#include "tool-sources/src/packages/resource_dirs.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class PackageTree : public ::testing::Test {
  protected:
    // Just computes the path. The folder does not exist until a test creates something in it,
    // which one test uses to show that nothing was written there.
    fs::path config() const { return tree.path() / "config"; }
    fs::path project() const { return tree.path() / "project"; }

    TempDir tree;
};

TEST_F(PackageTree, TypeDirsFollowTheListOrTheConvention) {
    const fs::path root = tree.mkdir("pkg");
    tree.mkdir("pkg/skills");
    tree.mkdir("pkg/my-skills");
    tree.mkdir("pkg/more");
    // This folder really exists, so leaving it out of the results must come from its place and not
    // from its absence. For example "more/../../outside" goes into more, back to the package, up
    // to the tree and into this folder.
    tree.mkdir("outside");
    fs::create_directory_symlink(tree.path() / "outside", root / "escape");
    // The convention folder itself can be a link: "plugins" exists under the right name but leads
    // out of the package, so it is refused like a listed one.
    fs::create_directory_symlink("/usr", root / "plugins");

    // An empty list means that the package declares nothing for this type, and the folder named
    // after the type is used.
    EXPECT_EQ(package_type_dirs(root, {}, "skills"), std::vector<fs::path>{root / "skills"});
    // The order of the list is kept, and a missing name is left out without an error.
    EXPECT_EQ(package_type_dirs(root, {"more", "missing", "my-skills"}, "skills"),
              (std::vector<fs::path>{root / "more", root / "my-skills"}));
    // Listed names that do not exist do not bring the convention folder back.
    EXPECT_EQ(package_type_dirs(root, {"missing"}, "skills"), std::vector<fs::path>{});
    EXPECT_EQ(package_type_dirs(root, {}, "themes"), std::vector<fs::path>{});

    // Folders outside the package are refused, by name or through a link.
    EXPECT_EQ(package_type_dirs(root, {"/usr/bin", "../..", "more/../../outside", "escape"}, "x"),
              std::vector<fs::path>{});
    EXPECT_EQ(package_type_dirs(root, {}, "plugins"), std::vector<fs::path>{});
    // The package root itself counts as inside. The path is returned as joined, with the "." still
    // in it.
    EXPECT_EQ(package_type_dirs(root, {"."}, "x"), std::vector<fs::path>{root / "."});
}

TEST_F(PackageTree, ResourceDirsOfPathPackages) {
    // "a" declares its folders; "b" has none of its own manifest and uses the conventions; "c"
    // lists skills folders that do not exist; "gone" is missing.
    tree.write("project/moxel.toml",
               "[dependencies]\n"
               "a = { path = \"../pkgs/a\" }\n"
               "b = { path = \"" +
                   (tree.path() / "pkgs/b").string() +
                   "\" }\n"
                   "c = { path = \"@../pkgs/c\" }\n"
                   "gone = { path = \"../pkgs/gone\" }\n");
    // Each type is decided by itself. The listed skills keep the order s2, s1; prompts are not
    // listed, so the convention folder counts; the listed plugins folder lies outside and is
    // refused, and the existing pkgs/a/plugins does not take its place.
    tree.write("pkgs/a/moxel.toml",
               "[dependencies]\n[moxel]\nskills = [\"s2\", \"s1\"]\nplugins = [\"/usr/bin\"]\n");
    for (const char* folder :
         {"pkgs/a/s1", "pkgs/a/s2", "pkgs/a/prompts", "pkgs/a/plugins", "pkgs/b/skills",
          "pkgs/b/themes", "pkgs/b/plugins", "pkgs/c/skills"}) {
        tree.mkdir(folder);
    }
    // The folder pkgs/c/skills exists, but a list that names something else switches the
    // convention off, so "c" adds nothing.
    tree.write("pkgs/c/moxel.toml", "[moxel]\nskills = [\"nothing-here\"]\n");

    // Paths compare by their text and not by the file they lead to, so the expected values must
    // keep the ".." exactly as the join of project folder and manifest entry leaves it.
    const fs::path a = project() / "../pkgs/a";
    const fs::path b = tree.path() / "pkgs/b";
    const fs::path c = project() / "../pkgs/c";
    PackageResourceDirs expected;
    expected.skills = {a / "s2", a / "s1", b / "skills"};
    expected.prompts = {a / "prompts"};
    expected.themes = {b / "themes"};
    expected.plugins = {b / "plugins"};
    EXPECT_EQ(package_resource_dirs(config(), project()), expected);

    const auto listed = list_packages(config(), project());
    ASSERT_EQ(listed.size(), 4u);
    // The "@" in front of "@../pkgs/c" is dropped when the folder is looked up, while the list
    // text below shows the source as it was written.
    EXPECT_EQ(listed[2].root, c);
    // A missing folder keeps its entry, with an empty root; that is what the status column shows
    // as "missing".
    EXPECT_EQ(listed[3], (InstalledPackage{"gone", PathDependency{"../pkgs/gone"}, std::nullopt}));
    EXPECT_EQ(package_list_text(listed),
              "NAME                    STATUS  SOURCE\n"
              "a                       ok      path ../pkgs/a\n"
              "b                       ok      path " +
                  b.string() +
                  "\n"
                  "c                       ok      path @../pkgs/c\n"
                  "gone                    missing path ../pkgs/gone\n");
}

TEST_F(PackageTree, AnInvalidManifestListsNothing) {
    tree.write("project/moxel.toml", "[dependencies]\nbad = \"owner/repo\"\n");
    // An unreadable manifest is treated like an empty one here, so these calls give no error to
    // the caller.
    EXPECT_EQ(list_packages(config(), project()), std::vector<InstalledPackage>{});
    EXPECT_EQ(package_resource_dirs(config(), project()), PackageResourceDirs{});
    EXPECT_EQ(package_list_text({}), "(no packages declared in moxel.toml)\n");
}

TEST_F(PackageTree, EnsurePathPackage) {
    tree.mkdir("project/local");
    // A relative path is taken from the project folder, not from the working directory, and is
    // joined without tidying the "./".
    EXPECT_EQ(ensure_package(config(), project(), PathDependency{"./local"}),
              project() / "./local");
    EXPECT_EQ(ensure_package(config(), project(), PathDependency{"missing"}),
              Result<fs::path>(fail("path source not found: " + (project() / "missing").string())));
}

TEST_F(PackageTree, EnsureRefusesUnsupportedGitSourcesWithoutRunningGit) {
    // Local paths and the ext:: form are refused, and so is a plain https host, because it names
    // no repository.
    for (const char* source : {"file:///srv/repo", "/srv/repo", "ext::sh -c x", "https://h.org/"}) {
        const auto result =
            ensure_package(config(), project(), GitDependency{source, std::nullopt});
        ASSERT_FALSE(result) << source;
        EXPECT_TRUE(result.error().starts_with("unsupported git source")) << result.error();
    }
    // The config folder was never created, so the refusal comes before any folder for a clone is
    // made.
    EXPECT_FALSE(fs::exists(config()));
}

TEST(PackageCommands, InstallSourceClassification) {
    const std::pair<std::string, InstallRequest> cases[] = {
        {"./pkg", {"pkg", PathDependency{"./pkg"}}},
        {"../some/pkg/", {"pkg", PathDependency{"../some/pkg/"}}},
        {"~/pkgs/mine", {"mine", PathDependency{"~/pkgs/mine"}}},
        {"/abs/tools", {"tools", PathDependency{"/abs/tools"}}},
        {"..", {"package", PathDependency{".."}}},
        {"/", {"package", PathDependency{"/"}}},
        {"owner/repo@v1.2", {"repo", GitDependency{"owner/repo", "v1.2"}}},
        {"owner/repo", {"repo", GitDependency{"owner/repo", std::nullopt}}},
        {"git@github.com:owner/repo.git",
         {"repo", GitDependency{"git@github.com:owner/repo.git", std::nullopt}}},
        {"git@h.org:o/tools@main", {"tools", GitDependency{"git@h.org:o/tools", "main"}}},
        {"ssh://git@h.org/o/r", {"r", GitDependency{"ssh://git@h.org/o/r", std::nullopt}}},
        {"https://h.org/o/r@x/y", {"y", GitDependency{"https://h.org/o/r@x/y", std::nullopt}}},
        {"@scope", {"@scope", GitDependency{"@scope", std::nullopt}}},
        {"https://h.org/", {"package", GitDependency{"https://h.org/", std::nullopt}}},
        {"https://h.org/o/repo.git/",
         {"repo", GitDependency{"https://h.org/o/repo.git/", std::nullopt}}},
    };
    for (const auto& [source, request] : cases) {
        EXPECT_EQ(install_request_from_source(source), request) << source;
    }
}

TEST_F(PackageTree, InstallRefusesOverlappingCacheFolders) {
    // Clones are kept in folders named after host and path, so these two entries stand for
    // git/h.org/owner and git/h.org/someone/repo.
    const Manifest manifest{{{"owner", GitDependency{"h.org/owner", std::nullopt}},
                             {"repo", GitDependency{"https://h.org/someone/repo", std::nullopt}}},
                            std::nullopt};
    const auto conflict = [&](const std::string& name, const std::string& git) {
        return check_install_conflicts(config(), manifest, name, GitDependency{git, std::nullopt});
    };
    EXPECT_TRUE(conflict("new", "h.org/other/repo"));
    // A different name and spelling but the same folder as "repo". Sharing one clone is allowed;
    // what is refused is one folder inside another.
    EXPECT_TRUE(conflict("same-source", "git@h.org:someone/repo.git"));
    // Replacing a package of the same name does not conflict with its old entry.
    EXPECT_TRUE(conflict("owner", "h.org/owner/inner"));
    // A path package has no folder in the cache, so it cannot overlap one.
    EXPECT_TRUE(check_install_conflicts(config(), manifest, "p", PathDependency{"."}));

    const auto inside = conflict("inner", "h.org/owner/inner");
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error(), (config() / "git/h.org/owner/inner").string() +
                                  " overlaps the folder of package 'owner' (" +
                                  (config() / "git/h.org/owner").string() + ")");
    // The opposite direction: git/h.org/someone would contain the existing someone/repo, and is
    // refused as well.
    EXPECT_FALSE(conflict("host", "git@h.org:someone"));
}

TEST_F(PackageTree, RemoveDeletesOnlyAnUnsharedClone) {
    const Manifest manifest{{{"a", GitDependency{"h.org/o/a", std::nullopt}},
                             {"outer", GitDependency{"h.org/o/b", std::nullopt}},
                             {"inner", GitDependency{"h.org/o/b/inner", std::nullopt}},
                             {"twin1", GitDependency{"h.org/o/t", std::nullopt}},
                             {"twin2", GitDependency{"https://h.org/o/t.git", std::nullopt}},
                             {"plain", GitDependency{"h.org/o/plain", std::nullopt}},
                             {"local", PathDependency{"../local"}}},
                            std::nullopt};
    const fs::path git = config() / "git/h.org/o";
    // A ".git" entry is what marks a folder as a clone. "plain" gets an ordinary subfolder
    // instead, so it must survive.
    for (const char* folder : {"a/.git", "b/.git", "b/inner/.git", "t/.git", "plain/src"}) {
        tree.mkdir("config/git/h.org/o/" + std::string(folder));
    }
    tree.mkdir("local");

    // The manifest stays unchanged through the loop, so "twin1" still finds "twin2" as a user of
    // the same folder, and "outer" is kept because of "inner". A removal that deletes nothing is
    // still a success, even for a name that the manifest does not have.
    for (const char* name : {"a", "outer", "inner", "twin1", "plain", "local", "unknown"}) {
        EXPECT_TRUE(remove_package_clone(config(), project(), manifest, name)) << name;
    }
    EXPECT_FALSE(fs::exists(git / "a"));
    EXPECT_TRUE(fs::exists(git / "b/.git"));  // holds another package's clone
    EXPECT_FALSE(fs::exists(git / "b/inner"));
    EXPECT_TRUE(fs::exists(git / "t/.git"));     // the same clone as twin2
    EXPECT_TRUE(fs::exists(git / "plain/src"));  // not a clone
    EXPECT_TRUE(fs::exists(tree.path() / "local"));
}

TEST_F(PackageTree, UpdateLeavesPathPackagesAlone) {
    const Manifest manifest{
        {{"p", PathDependency{"./p"}}, {"bad", GitDependency{"file:///srv/x", std::nullopt}}},
        std::nullopt};
    // No name means all packages, handled in name order, so "bad" comes before "p". Its failure is
    // recorded in its own entry and does not keep "p" from being reported.
    const auto updates = update_packages(config(), project(), manifest, std::nullopt);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].name, "bad");
    EXPECT_EQ(updates[0].result, PackageUpdateResult::failed);
    EXPECT_EQ(updates[1], (PackageUpdate{"p", PackageUpdateResult::path, {}}));
    EXPECT_EQ(update_packages(config(), project(), manifest, "p").size(), 1u);
    // A name that is not in the manifest gives an empty list; telling the user about it is left to
    // the caller.
    EXPECT_TRUE(update_packages(config(), project(), manifest, "none").empty());
}

}  // namespace
}  // namespace moxel
