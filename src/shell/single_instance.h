#pragma once

// One running instance per user, through a Unix socket: a later launch finds the running one,
// asks it to show itself and ends.

#include "common/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

namespace velmorin {

class SingleInstance {
public:
    // Another instance answered and was asked to show itself.
    struct HandedOver { };

    // Becomes the running instance, or hands over to the one that runs. `on_second_launch`
    // runs on the calling thread's main context for each later launch. A socket left by a
    // crashed run is replaced.
    using Acquired = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;
    static Result<Acquired> acquire(
        const std::filesystem::path& socket_path, std::function<void()> on_second_launch);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    struct Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

} // namespace velmorin
