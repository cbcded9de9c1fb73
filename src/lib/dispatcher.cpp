#include "lib/dispatcher.h"

#include <set>
#include <stdexcept>

namespace velmorin {

Dispatcher::Dispatcher(AppHandle& app, std::span<const CommandEntry> table)
    : m_app(app)
    , m_table(table)
{
    std::set<std::string_view> seen;
    for (const auto& entry : m_table) {
        if (!seen.insert(entry.name).second)
            throw std::logic_error("command table names " + std::string(entry.name) + " twice");
    }
}

std::string Dispatcher::not_found_text(std::string_view name)
{
    return "Command " + std::string(name) + " not found";
}

namespace {

template <typename Value> CommandReply reply_of(Result<Value> result)
{
    return result ? CommandReply::success(std::move(*result)) : CommandReply::failure(result.error().message);
}

} // namespace

bool Dispatcher::invoke_handler(CommandCall call)
{
    const CommandEntry* match = nullptr;
    for (const auto& entry : m_table) {
        if (entry.name == call.name) {
            match = &entry;
            break;
        }
    }
    if (!match)
        return false;

    CommandReply reply;
    try {
        reply = match->run_text ? reply_of(match->run_text(call, m_app)) : reply_of(match->run(call, m_app));
    } catch (const std::exception& error) {
        // The boundary: nothing below knows how a failure reaches the page.
        reply = CommandReply::failure(error.what());
    }
    if (call.reply)
        call.reply(std::move(reply));
    return true;
}

} // namespace velmorin
