#include "shell/updater/https_fetch.h"

#include "modules/http/curl_handle.h"

namespace velmorin {

namespace {

struct Transfer {
    const HttpsOptions* options = nullptr;
    CURL* handle = nullptr;
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> announced;
    bool started = false;
    std::optional<Error> refusal;
    std::function<bool(const char*, std::size_t)> take;
    const DownloadObserver* observer = nullptr;

    void start()
    {
        if (started)
            return;
        started = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            announced = static_cast<std::uint64_t>(length);
        if (observer && observer->started)
            observer->started(announced);
    }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->start();
    transfer->received += bytes;
    if (transfer->announced && transfer->received > *transfer->announced) {
        transfer->refusal = Error{ "is longer than announced" };
        return 0;
    }
    if (transfer->received > transfer->limit) {
        transfer->refusal = Error{ "is too large" };
        return 0;
    }
    if (!transfer->take(data, bytes)) {
        transfer->refusal = Error{ "could not be stored" };
        return 0;
    }
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->options->stop && transfer->options->stop->load() ? 1 : 0;
}

// `what` names the thing fetched in messages: "The update document", "The update package".
Result<void> run_transfer(const std::string& url, Transfer& transfer, const std::string& what)
{
    auto handle = new_curl_handle();
    if (!handle)
        return Error{ what + " could not be fetched: libcurl is unavailable." };
    CURL* curl = handle.get();
    transfer.handle = curl;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (transfer.options->ca_file)
        curl_easy_setopt(curl, CURLOPT_CAINFO, transfer.options->ca_file->c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

    CURLcode code = curl_easy_perform(curl);
    if (transfer.refusal)
        return Error{ what + " " + transfer.refusal->message + "." };
    if (code == CURLE_FILESIZE_EXCEEDED)
        return Error{ what + " is too large." };
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return Error{ what + " was not fetched: the program is stopping." };
    if (code != CURLE_OK)
        return Error{ what
            + " could not be fetched: " + (error_text[0] ? error_text : curl_easy_strerror(code)) };
    transfer.start();
    return {};
}

} // namespace

Result<std::string> fetch_text(const std::string& url, const HttpsOptions& options, std::size_t limit)
{
    std::string body;
    Transfer transfer;
    transfer.options = &options;
    transfer.limit = limit;
    transfer.take = [&body](const char* data, std::size_t size) {
        body.append(data, size);
        return true;
    };
    if (auto done = run_transfer(url, transfer, "The update document"); !done)
        return done.error();
    return body;
}

Result<void> download_to_file(const std::string& url, const HttpsOptions& options, std::FILE* file,
    std::uint64_t limit, const DownloadObserver& observer)
{
    Transfer transfer;
    transfer.options = &options;
    transfer.limit = limit;
    transfer.observer = &observer;
    transfer.take = [&](const char* data, std::size_t size) {
        if (std::fwrite(data, 1, size, file) != size)
            return false;
        if (observer.chunk)
            observer.chunk(size);
        return true;
    };
    if (auto done = run_transfer(url, transfer, "The update package"); !done)
        return done;
    if (std::fflush(file) != 0)
        return Error::from_errno("write the update package");
    return {};
}

} // namespace velmorin
