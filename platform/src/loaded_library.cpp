#include "platform/src/loaded_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace moxel {
namespace {

std::atomic<void (*)() noexcept> failure_hook{nullptr};

[[noreturn]] void cannot_load(const char* what, const char* error) {
    if (auto* hook = failure_hook.load()) hook();
    std::fprintf(stderr, "moxel: cannot load %s: %s\n", what, error ? error : "unknown error");
    std::_Exit(127);
}

}  // namespace

void set_library_failure_hook(void (*hook)() noexcept) { failure_hook.store(hook); }

// Lazy binding: resolving every function of a library and of those it pulls in up front costs a
// third of the loading, and a run calls few of them.
LoadedLibrary::LoadedLibrary(const char* soname, const char* what)
    : what_(what), handle_(::dlopen(soname, RTLD_LAZY | RTLD_LOCAL)) {
    if (handle_ == nullptr) cannot_load(what_, ::dlerror());
}

void* LoadedLibrary::find(const char* symbol) const {
    void* address = ::dlsym(handle_, symbol);
    if (address == nullptr) cannot_load(what_, ::dlerror());
    return address;
}

}  // namespace moxel
