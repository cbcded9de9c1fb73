/*
 * Keeps one process-wide map from download key to a shared cancel flag, guarded by one mutex and
 * created on first use. register_download comes first and hands the flag to the download thread.
 * The cancel calls only set flags, and a key can be registered again only after
 * unregister_download removes its entry.
 */
#include "modules/models/download_registry.h"

#include <map>
#include <mutex>

namespace velmorin {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, CancelFlag, std::less<>> flags;
};

Registry& active_downloads()
{
    static Registry registry;
    return registry;
}

} // namespace

CancelFlag register_download(const std::string& key)
{
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto& registry = active_downloads();
    std::lock_guard lock(registry.mutex);
    // try_emplace leaves an existing entry untouched, so a second request for a running key gets
    // null and the running download keeps its flag.
    if (!registry.flags.try_emplace(key, flag).second)
        return nullptr;
    return flag;
}

void unregister_download(std::string_view key)
{
    auto& registry = active_downloads();
    std::lock_guard lock(registry.mutex);
    if (auto found = registry.flags.find(key); found != registry.flags.end())
        registry.flags.erase(found);
}

bool cancel_download_key(std::string_view key)
{
    auto& registry = active_downloads();
    std::lock_guard lock(registry.mutex);
    auto found = registry.flags.find(key);
    if (found == registry.flags.end())
        return false;
    found->second->store(true);
    return true;
}

void cancel_all_downloads()
{
    auto& registry = active_downloads();
    std::lock_guard lock(registry.mutex);
    for (auto& [key, flag] : registry.flags)
        flag->store(true);
}

} // namespace velmorin
