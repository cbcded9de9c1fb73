#pragma once

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"

#include <span>
#include <string_view>

namespace velmorin {

// A command's work: reads its own arguments and returns the reply value or the error text.
using CommandFunction = Result<Json> (*)(const CommandCall& call, AppHandle& app);
// The same for a command that writes its (large) reply as JSON text itself.
using CommandTextFunction = Result<JsonText> (*)(const CommandCall& call, AppHandle& app);

struct CommandEntry {
    constexpr CommandEntry(std::string_view name, CommandFunction run)
        : name(name)
        , run(run)
    {
    }
    constexpr CommandEntry(std::string_view name, CommandTextFunction run_text)
        : name(name)
        , run_text(run_text)
    {
    }

    std::string_view name;
    CommandFunction run = nullptr;
    CommandTextFunction run_text = nullptr;
};

// Every command the page can call, in one list.
std::span<const CommandEntry> command_table();

} // namespace velmorin
