#pragma once

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"

#include <span>
#include <string_view>

namespace velmorin {

// A command's work: reads its own arguments and returns the reply value or the error text.
using CommandFunction = Result<Json> (*)(const CommandCall& call, AppHandle& app);

struct CommandEntry {
    std::string_view name;
    CommandFunction run;
};

// Every command the page can call, in one list.
std::span<const CommandEntry> command_table();

} // namespace velmorin
