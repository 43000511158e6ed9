#pragma once
// The package manifest "moxel.toml": a project's [dependencies] and a package's own [moxel] table
// of resource folders. Read with a TOML reader; written from fixed line templates, so comments
// and unknown keys do not survive a write.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/src/result.h"

namespace moxel {

inline constexpr const char* kManifestFileName = "moxel.toml";

// A git repository by address or shorthand, and the branch, tag or commit to check out.
struct GitDependency {
    std::string git;
    std::optional<std::string> rev;

    bool operator==(const GitDependency&) const = default;
};

// A local folder; a relative path is taken from the project folder.
struct PathDependency {
    std::string path;

    bool operator==(const PathDependency&) const = default;
};

using Dependency = std::variant<GitDependency, PathDependency>;

// Sub-folders of a package root that hold each type of resource.
struct MoxelTable {
    std::vector<std::string> skills;
    std::vector<std::string> prompts;
    std::vector<std::string> themes;
    std::vector<std::string> plugins;

    bool operator==(const MoxelTable&) const = default;
};

struct Manifest {
    // In byte order of name.
    std::map<std::string, Dependency> dependencies;
    std::optional<MoxelTable> moxel;

    bool operator==(const Manifest&) const = default;
};

// The manifest of `folder`. A missing file is an empty manifest. A file that does not parse or
// does not fit the records is "invalid moxel.toml: {reader message}". A file that exists but
// cannot be read is "cannot read {path}: {system message}", so that a writer never replaces a
// manifest it could not see.
Result<Manifest> read_manifest(const std::filesystem::path& folder);

// The manifest, or an empty one for an error.
Manifest manifest_or_empty(Result<Manifest> read);

// The text that write_manifest writes.
std::string manifest_text(const Manifest& manifest);

// Replaces the folder's manifest through a temporary file and a rename, so a failed write leaves
// the old file whole. The error is "cannot write {path}: {system message}".
Status write_manifest(const std::filesystem::path& folder, const Manifest& manifest);

}  // namespace moxel
