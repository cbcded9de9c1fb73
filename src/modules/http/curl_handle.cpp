/*
 * Hands out libcurl easy handles, running the library's global setup exactly once beforehand.
 */
#include "modules/http/curl_handle.h"

#include <mutex>

namespace velmorin {

CurlHandle new_curl_handle()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlHandle(curl_easy_init());
}

} // namespace velmorin
