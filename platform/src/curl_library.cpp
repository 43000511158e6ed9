#include "platform/src/curl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace moxel {
namespace {

[[noreturn]] void cannot_load(const char* what) {
    std::fprintf(stderr, "moxel: cannot load libcurl: %s\n", what ? what : "unknown error");
    std::_Exit(127);
}

template <class Function>
void bind(void* library, Function& slot, const char* name) {
    void* symbol = ::dlsym(library, name);
    if (symbol == nullptr) cannot_load(::dlerror());
    slot = reinterpret_cast<Function>(symbol);
}

CurlLibrary load() {
    // The ABI has kept this name since 2006; the handle is never closed. Lazy binding: resolving
    // every function of libcurl and its thirty-odd libraries up front costs a third of the
    // loading, and a run calls few of them.
    void* library = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) cannot_load(::dlerror());
    CurlLibrary api{};
    bind(library, api.global_init, "curl_global_init");
    bind(library, api.easy_init, "curl_easy_init");
    bind(library, api.easy_cleanup, "curl_easy_cleanup");
    bind(library, api.easy_setopt, "curl_easy_setopt");
    bind(library, api.easy_strerror, "curl_easy_strerror");
    bind(library, api.easy_pause, "curl_easy_pause");
    bind(library, api.multi_init, "curl_multi_init");
    bind(library, api.multi_cleanup, "curl_multi_cleanup");
    bind(library, api.multi_setopt, "curl_multi_setopt");
    bind(library, api.multi_add_handle, "curl_multi_add_handle");
    bind(library, api.multi_remove_handle, "curl_multi_remove_handle");
    bind(library, api.multi_perform, "curl_multi_perform");
    bind(library, api.multi_poll, "curl_multi_poll");
    bind(library, api.multi_wakeup, "curl_multi_wakeup");
    bind(library, api.multi_info_read, "curl_multi_info_read");
    bind(library, api.multi_strerror, "curl_multi_strerror");
    bind(library, api.share_init, "curl_share_init");
    bind(library, api.share_cleanup, "curl_share_cleanup");
    bind(library, api.share_setopt, "curl_share_setopt");
    bind(library, api.slist_append, "curl_slist_append");
    bind(library, api.slist_free_all, "curl_slist_free_all");
    bind(library, api.url, "curl_url");
    bind(library, api.url_cleanup, "curl_url_cleanup");
    bind(library, api.url_set, "curl_url_set");
    bind(library, api.url_get, "curl_url_get");
    bind(library, api.url_strerror, "curl_url_strerror");
    bind(library, api.free, "curl_free");
    api.global_init(CURL_GLOBAL_ALL);
    return api;
}

}  // namespace

const CurlLibrary& curl_library() {
    static const CurlLibrary api = load();
    return api;
}

}  // namespace moxel
