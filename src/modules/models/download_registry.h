#pragma once

// The process-wide list of running model downloads, each with its cancel flag. An entry
// exists exactly while the download thread of that key has not finished.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

namespace velmorin {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Registers the key with a new, clear flag; null when the key is already registered.
CancelFlag register_download(const std::string& key);

// Removes the key's entry; the download thread's last act before its final event.
void unregister_download(std::string_view key);

// Sets the key's flag when it is registered; false when it is not.
bool cancel_download_key(std::string_view key);

// Sets every registered flag. Entries stay until their threads end.
void cancel_all_downloads();

} // namespace velmorin
