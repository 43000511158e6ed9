/*
 * Fills one table of function pointers with libcurl's entry points, looked up by name at run time.
 * The first call of the accessor loads the library, binds every member and runs the global set-up;
 * later calls return the same table.
 */
#include "platform/src/curl_library.h"

#include "platform/src/loaded_library.h"

namespace moxel {
namespace {

CurlLibrary load() {
    // The ABI has kept this name since 2006.
    const LoadedLibrary library("libcurl.so.4", "libcurl");
    // Value-initialised, so a member added to the struct without a bind line here stays null.
    CurlLibrary api{};
    library.bind(api.global_init, "curl_global_init");
    library.bind(api.easy_init, "curl_easy_init");
    library.bind(api.easy_cleanup, "curl_easy_cleanup");
    library.bind(api.easy_setopt, "curl_easy_setopt");
    library.bind(api.easy_strerror, "curl_easy_strerror");
    library.bind(api.easy_pause, "curl_easy_pause");
    library.bind(api.multi_init, "curl_multi_init");
    library.bind(api.multi_cleanup, "curl_multi_cleanup");
    library.bind(api.multi_setopt, "curl_multi_setopt");
    library.bind(api.multi_add_handle, "curl_multi_add_handle");
    library.bind(api.multi_remove_handle, "curl_multi_remove_handle");
    library.bind(api.multi_perform, "curl_multi_perform");
    library.bind(api.multi_poll, "curl_multi_poll");
    library.bind(api.multi_wakeup, "curl_multi_wakeup");
    library.bind(api.multi_info_read, "curl_multi_info_read");
    library.bind(api.multi_strerror, "curl_multi_strerror");
    library.bind(api.share_init, "curl_share_init");
    library.bind(api.share_cleanup, "curl_share_cleanup");
    library.bind(api.share_setopt, "curl_share_setopt");
    library.bind(api.slist_append, "curl_slist_append");
    library.bind(api.slist_free_all, "curl_slist_free_all");
    library.bind(api.url, "curl_url");
    library.bind(api.url_cleanup, "curl_url_cleanup");
    library.bind(api.url_set, "curl_url_set");
    library.bind(api.url_get, "curl_url_get");
    library.bind(api.url_strerror, "curl_url_strerror");
    library.bind(api.free, "curl_free");
    // Has to follow the binds, as it is itself called through the table; running it here puts it
    // before any use by a caller.
    api.global_init(CURL_GLOBAL_ALL);
    return api;
}

}  // namespace

const CurlLibrary& curl_library() {
    // Initialising a local static is thread-safe: threads racing on the first call wait for one
    // load.
    static const CurlLibrary api = load();
    return api;
}

}  // namespace moxel
