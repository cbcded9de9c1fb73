#include "shell/http_client.h"

#include <algorithm>
#include <chrono>
#include <curl/curl.h>

namespace velmorin::test_support {

namespace {

size_t append_body(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

size_t append_header(char* data, size_t size, size_t count, void* target)
{
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(
            name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n ") + 1);
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

curl_slist* header_list(const std::vector<std::string>& headers)
{
    curl_slist* list = nullptr;
    for (const auto& header : headers)
        list = curl_slist_append(list, header.c_str());
    return list;
}

} // namespace

HttpResponse http_request(const std::string& method, const std::string& url,
    const std::vector<std::string>& headers, const std::string& body)
{
    HttpResponse response;
    CURL* curl = curl_easy_init();
    curl_slist* list = header_list(headers);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return response;
}

StreamingGet::StreamingGet(std::string url, std::vector<std::string> headers)
{
    m_thread = std::thread([this, url = std::move(url), headers = std::move(headers)] {
        CURL* curl = curl_easy_init();
        curl_slist* list = header_list(headers);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* self) -> size_t {
                auto* stream = static_cast<StreamingGet*>(self);
                {
                    std::lock_guard lock(stream->m_mutex);
                    stream->m_text.append(data, size * count);
                }
                stream->m_changed.notify_all();
                return size * count;
            });
        // Checked about every second, and on every arrival: lets the destructor end the transfer.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(
            curl, CURLOPT_XFERINFOFUNCTION,
            +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                return static_cast<StreamingGet*>(self)->m_stop.load() ? 1 : 0;
            });
        curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        m_status = status;
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);
        m_changed.notify_all();
    });
}

StreamingGet::~StreamingGet()
{
    m_stop = true;
    m_thread.join();
}

bool StreamingGet::wait_for(const std::string& needle, int timeout_seconds)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(timeout_seconds),
        [&] { return m_text.find(needle) != std::string::npos; });
}

std::string StreamingGet::text() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

} // namespace velmorin::test_support
