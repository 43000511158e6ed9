#pragma once
// The session's entry tree, to walk, fold, label and move to another branch.
namespace moxel {

struct SessionTreeView {};

}  // namespace moxel
