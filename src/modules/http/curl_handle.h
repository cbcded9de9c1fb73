#pragma once

#include <curl/curl.h>
#include <memory>

namespace velmorin {

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

// A fresh libcurl easy handle, the library being set up once per process first (any thread);
// null when libcurl cannot make one.
CurlHandle new_curl_handle();

} // namespace velmorin
