#pragma once
// The searchable list of saved sessions that /resume opens.
namespace moxel {

struct SessionPicker {};

}  // namespace moxel
