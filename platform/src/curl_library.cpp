#include "platform/src/curl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace moxel {
namespace {

// The library bound, or why it could not be: reported only when a request needs it, so that a
// preload on a run that never sends one changes nothing.
struct LoadedLibrary {
    CurlLibrary api{};
    std::string error;
};

std::string dl_error_text() {
    const char* text = ::dlerror();
    return text ? text : "unknown error";
}

template <class Function>
void bind(void* library, Function& slot, const char* name, std::string& error) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr && error.empty()) error = dl_error_text();
    slot = reinterpret_cast<Function>(symbol);
}

LoadedLibrary load() {
    // The ABI has kept this name since 2006; the handle is never closed. Lazy binding: resolving
    // every function of the thirty-odd libraries up front costs a third of the loading, and a
    // run calls few of them.
    void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) return {.error = dl_error_text()};
    LoadedLibrary loaded;
    CurlLibrary& api = loaded.api;
    std::string& error = loaded.error;
    bind(library, api.global_init, "curl_global_init", error);
    bind(library, api.easy_init, "curl_easy_init", error);
    bind(library, api.easy_cleanup, "curl_easy_cleanup", error);
    bind(library, api.easy_setopt, "curl_easy_setopt", error);
    bind(library, api.easy_strerror, "curl_easy_strerror", error);
    bind(library, api.multi_init, "curl_multi_init", error);
    bind(library, api.multi_cleanup, "curl_multi_cleanup", error);
    bind(library, api.multi_setopt, "curl_multi_setopt", error);
    bind(library, api.multi_add_handle, "curl_multi_add_handle", error);
    bind(library, api.multi_remove_handle, "curl_multi_remove_handle", error);
    bind(library, api.multi_perform, "curl_multi_perform", error);
    bind(library, api.multi_poll, "curl_multi_poll", error);
    bind(library, api.multi_wakeup, "curl_multi_wakeup", error);
    bind(library, api.multi_info_read, "curl_multi_info_read", error);
    bind(library, api.multi_strerror, "curl_multi_strerror", error);
    bind(library, api.share_init, "curl_share_init", error);
    bind(library, api.share_cleanup, "curl_share_cleanup", error);
    bind(library, api.share_setopt, "curl_share_setopt", error);
    bind(library, api.slist_append, "curl_slist_append", error);
    bind(library, api.slist_free_all, "curl_slist_free_all", error);
    bind(library, api.url, "curl_url", error);
    bind(library, api.url_cleanup, "curl_url_cleanup", error);
    bind(library, api.url_set, "curl_url_set", error);
    bind(library, api.url_get, "curl_url_get", error);
    bind(library, api.url_strerror, "curl_url_strerror", error);
    bind(library, api.free, "curl_free", error);
    bind(library, api.version_info, "curl_version_info", error);
    return loaded;
}

// Loaded and bound, its global set-up not yet run.
const LoadedLibrary& loaded_library() {
    static const LoadedLibrary loaded = load();
    return loaded;
}

bool global_init_is_thread_safe(const CurlLibrary& api) {
    return (api.version_info(CURLVERSION_NOW)->features & CURL_VERSION_THREADSAFE) != 0;
}

}  // namespace

const CurlLibrary& curl_library() {
    static const CurlLibrary& api = []() -> const CurlLibrary& {
        const LoadedLibrary& loaded = loaded_library();
        if (!loaded.error.empty()) {
            std::fprintf(stderr, "moxel: cannot load libcurl: %s\n", loaded.error.c_str());
            std::_Exit(127);
        }
        loaded.api.global_init(CURL_GLOBAL_ALL);
        return loaded.api;
    }();
    return api;
}

CurlPreload::CurlPreload()
    : thread_([] {
          // The global set-up stays for the main thread unless the library allows any thread.
          const LoadedLibrary& loaded = loaded_library();
          if (loaded.error.empty() && global_init_is_thread_safe(loaded.api)) curl_library();
      }) {}

}  // namespace moxel
