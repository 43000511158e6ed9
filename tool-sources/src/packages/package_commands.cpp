/*
 * Turns an install source into a named dependency, checks where a git package may be cached,
 * deletes and refreshes clones, and formats the package list. The manifest comes in as const, so
 * nothing here edits it. The conflict check, the removal and the update take a clone's folder from
 * package_cache_dir, which keeps them agreed on where it lives. Removal looks the package up by
 * name, so it must run while the manifest it is given still declares that package.
 */
#include "tool-sources/src/packages/package_commands.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/src/utf8.h"
#include "tool-sources/src/packages/git_commands.h"
#include "tool-sources/src/packages/git_source.h"

namespace moxel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackName = "package";

// The last component that is not empty or "."; nothing for "..", the root or invalid UTF-8.
std::optional<std::string> last_path_component(std::string_view path) {
    std::string last;
    for (const fs::path& element : fs::path(path)) {
        const std::string& text = element.native();
        // Each usable component overwrites the one before, so "./tools/fmt/" ends with "fmt": the
        // "." and the empty component after the final slash are passed over.
        if (!text.empty() && text != "." && text != "/") last = text;
    }
    if (last.empty() || last == ".." || !is_valid_utf8(last)) return std::nullopt;
    return last;
}

// True when `inner` is `outer` or lies below it, compared component by component.
bool is_same_or_inside(const fs::path& outer, const fs::path& inner) {
    // Normalising works on the text alone, without looking at the disk. Comparing components keeps
    // "/c/tool" from matching "/c/toolbox", which a string prefix test would accept.
    const fs::path a = outer.lexically_normal();
    const fs::path b = inner.lexically_normal();
    const auto outer_end = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first;
    if (outer_end == a.end()) return true;
    // "x/" against "x/y": a trailing empty component still counts as a match.
    return std::next(outer_end) == a.end() && outer_end->empty();
}

void append_padded(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    for (std::size_t n = utf8_length(text); n < width; ++n) out += ' ';
}

}  // namespace

InstallRequest install_request_from_source(std::string_view source) {
    if (source.starts_with('.') || source.starts_with('/') || source.starts_with('~')) {
        return {last_path_component(source).value_or(std::string(kFallbackName)),
                PathDependency{std::string(source)}};
    }
    GitDependency git{std::string(source), std::nullopt};
    const std::size_t at = source.rfind('@');
    if (at != std::string_view::npos && at != 0) {
        const std::string_view address = source.substr(0, at);
        const std::string_view rev = source.substr(at + 1);
        if (!address.ends_with("git") && rev.find('/') == std::string_view::npos) {
            git = GitDependency{std::string(address), std::string(rev)};
        }
    }
    // Parsed after the split, so that a rev does not end up in the name. A path "team/tool" gives
    // "tool", and a path without a slash is used whole.
    const std::string path = parse_git_source(git.git).path;
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.empty()) name = kFallbackName;
    return {std::move(name), std::move(git)};
}

Status check_install_conflicts(const fs::path& config_dir, const Manifest& manifest,
                               std::string_view name, const Dependency& dependency) {
    const auto* git = std::get_if<GitDependency>(&dependency);
    if (!git) return {};
    const fs::path folder = package_cache_dir(config_dir, git->git);
    for (const auto& [other_name, other] : manifest.dependencies) {
        const auto* other_git = std::get_if<GitDependency>(&other);
        if (other_name == name || !other_git) continue;
        const fs::path other_folder = package_cache_dir(config_dir, other_git->git);
        // Two names may share one repository and so one folder. Nesting is refused because
        // deleting the outer clone would take the inner one with it.
        if (other_folder == folder) continue;
        if (is_same_or_inside(folder, other_folder) || is_same_or_inside(other_folder, folder)) {
            return fail(fmt::format("{} overlaps the folder of package '{}' ({})",
                                    decode_utf8_lossy(folder.native()), other_name,
                                    decode_utf8_lossy(other_folder.native())));
        }
    }
    return {};
}

Status remove_package_clone(const fs::path& config_dir, const fs::path& project_dir,
                            const Manifest& manifest, std::string_view name) {
    const auto found = manifest.dependencies.find(std::string(name));
    if (found == manifest.dependencies.end()) return {};
    const auto* git = std::get_if<GitDependency>(&found->second);
    if (!git) return {};

    const fs::path folder = package_cache_dir(config_dir, git->git);
    std::error_code error;
    // A ".git" that is missing, is a plain file or cannot be examined ends the call as a success
    // with nothing deleted.
    if (!fs::is_directory(folder / ".git", error)) return {};
    for (const auto& [other_name, other] : manifest.dependencies) {
        if (other_name == name) continue;
        // Path dependencies count here too, since a local package may lie below the clone. If
        // another name uses the same repository, the folder stays for it.
        if (is_same_or_inside(folder, dependency_folder(config_dir, project_dir, other))) return {};
    }
    fs::remove_all(folder, error);
    if (error) {
        return fail(fmt::format("cannot remove {}: {}", decode_utf8_lossy(folder.native()),
                                error.message()));
    }
    return {};
}

std::vector<PackageUpdate> update_packages(const fs::path& config_dir, const fs::path& project_dir,
                                           const Manifest& manifest,
                                           const std::optional<std::string>& target) {
    std::vector<PackageUpdate> updates;
    for (const auto& [name, dependency] : manifest.dependencies) {
        // A target that the manifest does not declare matches nothing, so the caller gets an empty
        // list rather than a failed entry.
        if (target && name != *target) continue;
        const auto* git = std::get_if<GitDependency>(&dependency);
        if (!git) {
            updates.push_back({name, PackageUpdateResult::path, {}});
            continue;
        }
        const fs::path folder = package_cache_dir(config_dir, git->git);
        std::error_code error;
        if (fs::exists(folder / ".git", error)) {
            // A failure becomes this package's entry and the loop goes on, so one unreachable
            // repository does not stop the rest.
            const Status updated = update_git_checkout(folder, git->rev);
            updates.push_back(
                updated ? PackageUpdate{name, PackageUpdateResult::updated, {}}
                        : PackageUpdate{name, PackageUpdateResult::failed, updated.error()});
        } else {
            const auto installed = ensure_package(config_dir, project_dir, dependency);
            updates.push_back(
                installed ? PackageUpdate{name, PackageUpdateResult::installed, {}}
                          : PackageUpdate{name, PackageUpdateResult::failed, installed.error()});
        }
    }
    return updates;
}

std::string dependency_source_text(const Dependency& dependency) {
    if (const auto* path = std::get_if<PathDependency>(&dependency)) return "path " + path->path;
    const GitDependency& git = std::get<GitDependency>(dependency);
    if (git.rev) return fmt::format("git {}@{}", git.git, *git.rev);
    return "git " + git.git;
}

std::string package_list_text(const std::vector<InstalledPackage>& packages) {
    if (packages.empty()) return fmt::format("(no packages declared in {})\n", kManifestFileName);
    std::string out;
    append_padded(out, "NAME", 24);
    append_padded(out, "STATUS", 8);
    out += "SOURCE\n";
    for (const InstalledPackage& package : packages) {
        append_padded(out, package.name, 24);
        // "missing" has 7 characters, so a width of 8 leaves one space before the source.
        append_padded(out, package.root ? "ok" : "missing", 8);
        out += dependency_source_text(package.dependency);
        out += '\n';
    }
    return out;
}

}  // namespace moxel
