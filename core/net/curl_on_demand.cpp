// The transfer library is opened at its first call instead of at program start. Linked at start, it and the
// two dozen libraries it pulls in (TLS, Kerberos, LDAP, SSH) were mapped and relocated before `main`, about a
// tenth of the time to the first window, although the start makes no transfer. These definitions stand in for
// the library's own, so its callers stay as they are; each forwards to the function of the same name in the
// library, which is opened once per process. Without the library the calls fail as the library itself fails
// (CURLE_FAILED_INIT, a null handle), and the transfer reports its error.
#ifdef BRINDLEMAR_CURL_ON_DEMAND

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include "core/base/library_on_demand.h"

#include <cstdarg>

namespace {

BM_ON_DEMAND_LIBRARY(curl_library, "libcurl.so.4")

} // namespace

// Each stand-in's failure value is what the library gives when it cannot do the call.
#define BM_CURL_FORWARD(ret, name, params, args, failure)                                                        \
    BM_ON_DEMAND_FORWARD(curl_library, ret, name, params, args, failure)
#define BM_CURL_FORWARD_VOID(name, params, args) BM_ON_DEMAND_FORWARD_VOID(curl_library, name, params, args)

BM_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
BM_CURL_FORWARD(CURL*, curl_easy_init, (void), (), nullptr)
BM_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl), CURLE_FAILED_INIT)
BM_CURL_FORWARD_VOID(curl_easy_cleanup, (CURL * curl), (curl))
BM_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code), "Failed initialization")
BM_CURL_FORWARD_VOID(curl_free, (void* p), (p))

BM_CURL_FORWARD(curl_mime*, curl_mime_init, (CURL * easy), (easy), nullptr)
BM_CURL_FORWARD_VOID(curl_mime_free, (curl_mime * mime), (mime))
BM_CURL_FORWARD(curl_mimepart*, curl_mime_addpart, (curl_mime * mime), (mime), nullptr)
BM_CURL_FORWARD(CURLcode, curl_mime_name, (curl_mimepart * part, const char* name), (part, name), CURLE_FAILED_INIT)
BM_CURL_FORWARD(CURLcode, curl_mime_filename, (curl_mimepart * part, const char* filename), (part, filename),
    CURLE_FAILED_INIT)
BM_CURL_FORWARD(CURLcode, curl_mime_type, (curl_mimepart * part, const char* mimetype), (part, mimetype),
    CURLE_FAILED_INIT)
BM_CURL_FORWARD(CURLcode, curl_mime_encoder, (curl_mimepart * part, const char* encoding), (part, encoding),
    CURLE_FAILED_INIT)
BM_CURL_FORWARD(CURLcode, curl_mime_data, (curl_mimepart * part, const char* data, size_t datasize),
    (part, data, datasize), CURLE_FAILED_INIT)
BM_CURL_FORWARD(CURLcode, curl_mime_filedata, (curl_mimepart * part, const char* filename), (part, filename),
    CURLE_FAILED_INIT)
BM_CURL_FORWARD(CURLcode, curl_mime_subparts, (curl_mimepart * part, curl_mime* subparts), (part, subparts),
    CURLE_FAILED_INIT)
BM_CURL_FORWARD(CURLcode, curl_mime_headers, (curl_mimepart * part, struct curl_slist* headers, int take_ownership),
    (part, headers, take_ownership), CURLE_FAILED_INIT)

BM_CURL_FORWARD(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text), (list, text),
    nullptr)
BM_CURL_FORWARD_VOID(curl_slist_free_all, (struct curl_slist * list), (list))

BM_CURL_FORWARD(CURLM*, curl_multi_init, (void), (), nullptr)
BM_CURL_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* easy), (multi, easy), CURLM_INTERNAL_ERROR)
BM_CURL_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* easy), (multi, easy), CURLM_INTERNAL_ERROR)
BM_CURL_FORWARD(CURLMcode, curl_multi_perform, (CURLM * multi, int* running), (multi, running), CURLM_INTERNAL_ERROR)
BM_CURL_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi), CURLM_INTERNAL_ERROR)
BM_CURL_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * multi, int* queued), (multi, queued), nullptr)
BM_CURL_FORWARD(CURLMcode, curl_multi_poll,
    (CURLM * multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms, int* ret),
    (multi, extra_fds, extra_nfds, timeout_ms, ret), CURLM_INTERNAL_ERROR)

BM_CURL_FORWARD(CURLU*, curl_url, (void), (), nullptr)
BM_CURL_FORWARD_VOID(curl_url_cleanup, (CURLU * handle), (handle))
BM_CURL_FORWARD(CURLUcode, curl_url_get, (CURLU * handle, CURLUPart what, char** part, unsigned int flags),
    (handle, what, part, flags), CURLUE_OUT_OF_MEMORY)
BM_CURL_FORWARD(CURLUcode, curl_url_set, (CURLU * handle, CURLUPart what, const char* part, unsigned int flags),
    (handle, what, part, flags), CURLUE_OUT_OF_MEMORY)

// The two calls with a variable argument take exactly one: its type follows from the option's number range, as
// the library reads it (a long, a pointer of data or a callback, a file offset, a blob's pointer).
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    static const auto real
        = bm::on_demand::real_function<decltype(&::curl_easy_setopt)>(curl_library(), "curl_easy_setopt");
    if (!real)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    const int number = int(option);
    if (number < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(args, long);
        result = real(curl, option, value);
    } else if (number < CURLOPTTYPE_FUNCTIONPOINT) {
        void* const value = va_arg(args, void*);
        result = real(curl, option, value);
    } else if (number < CURLOPTTYPE_OFF_T) {
        using Callback = void (*)();
        const Callback value = va_arg(args, Callback);
        result = real(curl, option, value);
    } else if (number < CURLOPTTYPE_BLOB) {
        const curl_off_t value = va_arg(args, curl_off_t);
        result = real(curl, option, value);
    } else {
        void* const value = va_arg(args, void*);
        result = real(curl, option, value);
    }
    va_end(args);
    return result;
}

// Every information item is written through one pointer.
extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    static const auto real
        = bm::on_demand::real_function<decltype(&::curl_easy_getinfo)>(curl_library(), "curl_easy_getinfo");
    if (!real)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* const target = va_arg(args, void*);
    va_end(args);
    return real(curl, info, target);
}

#undef BM_CURL_FORWARD
#undef BM_CURL_FORWARD_VOID

#endif
