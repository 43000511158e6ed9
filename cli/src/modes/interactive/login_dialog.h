#pragma once
// The login steps: provider list, method, API key or code entry, progress.
namespace moxel {

struct LoginDialog {};

}  // namespace moxel
