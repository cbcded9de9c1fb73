#pragma once

#include "common/command_call.h"
#include "lib/app_handle.h"
#include "lib/command_table.h"

#include <span>
#include <string_view>

namespace velmorin {

// Routes program commands by exact name. Called on the main thread only, one call at a time.
class Dispatcher {
public:
    // Refuses (throws std::logic_error) a table that names a command twice.
    Dispatcher(AppHandle& app, std::span<const CommandEntry> table = command_table());

    // Takes one call. For a name in the table it replies exactly once and returns true;
    // otherwise it replies nothing and returns false (the shell answers "Command {} not found").
    // A deferred command's reply comes later, through the handle's `run_on_main_thread`.
    bool invoke_handler(CommandCall call);

    static std::string not_found_text(std::string_view name);

private:
    void invoke_deferred(const CommandEntry& entry, CommandCall call);

    AppHandle& m_app;
    std::span<const CommandEntry> m_table;
};

} // namespace velmorin
