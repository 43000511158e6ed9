#pragma once
// The list of models that ctrl+p cycles through, to switch on and off and save.
namespace moxel {

struct ScopedModelsState {};

}  // namespace moxel
