#pragma once

#include "common/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmorin {

struct TrayMenuItem {
    std::string id;
    std::string text;
};

// The notification-area icon with its menu (a status-notifier item). Needs gtk_init.
class Tray {
public:
    // `on_item` runs on the main thread with the chosen item's id. Without a session bus
    // (so no status-notifier host can show it) the icon is left out with a warning and this
    // still succeeds: the program runs on without a tray.
    static Result<std::unique_ptr<Tray>> create(std::span<const std::uint8_t> icon_rgba16,
        std::vector<TrayMenuItem> items, std::function<void(const std::string& id)> on_item);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    struct Impl;

private:
    explicit Tray(std::unique_ptr<Impl>);
    std::unique_ptr<Impl> m_impl;
};

} // namespace velmorin
