#pragma once

#include "common/command_call.h"
#include "common/result.h"
#include "lib/app_handle.h"

#include <functional>
#include <span>
#include <string_view>

namespace velmorin {

// A command's work: reads its own arguments and returns the reply value or the error text.
using CommandFunction = Result<Json> (*)(const CommandCall& call, AppHandle& app);

// The reply of a command that answers later: given once, from any thread.
using DeferredReply = std::function<void(Result<Json>)>;

// A command whose work may wait on something outside the program: it hands that work to
// another thread and returns at once, so the main thread never waits; the reply is carried to
// the main thread.
using DeferredCommandFunction = void (*)(const CommandCall& call, AppHandle& app, DeferredReply reply);

struct CommandEntry {
    constexpr CommandEntry(std::string_view name, CommandFunction run)
        : name(name)
        , run(run)
    {
    }
    constexpr CommandEntry(std::string_view name, DeferredCommandFunction run_deferred)
        : name(name)
        , run_deferred(run_deferred)
    {
    }

    std::string_view name;
    // Exactly one of the two is set.
    CommandFunction run = nullptr;
    DeferredCommandFunction run_deferred = nullptr;
};

// Every command the page can call, in one list.
std::span<const CommandEntry> command_table();

} // namespace velmorin
