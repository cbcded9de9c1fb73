/*
 * Runs a command call against the table: it finds the entry by exact name, runs it, and turns its
 * result into a reply, either the value or the error's message. A plain command answers through
 * the call's callback before returning; a deferred one answers through a wrapper that passes only
 * the first answer on to the main thread.
 */
#include "lib/dispatcher.h"

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>

namespace velmorin {

Dispatcher::Dispatcher(AppHandle& app, std::span<const CommandEntry> table)
    : m_app(app)
    , m_table(table)
{
    std::set<std::string_view> seen;
    // Names are kept as views into the table, so duplicates are found by their text; the first
    // repeat throws.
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

CommandReply reply_of(Result<Json> result)
{
    return result ? CommandReply::success(std::move(*result)) : CommandReply::failure(result.error().message);
}

} // namespace

void Dispatcher::invoke_deferred(const CommandEntry& entry, CommandCall call)
{
    // The reply may come from any thread, or (a command that throws before handing its work
    // on) at once: only the first one counts.
    auto given = std::make_shared<std::atomic<bool>>(false);
    auto post = m_app.run_on_main_thread;
    auto reply = [given, post, send = call.reply](CommandReply answer) {
        // Exactly one answer passes: the first caller reads false and sets true, and later ones,
        // such as a failure thrown after the work already replied, are dropped.
        if (given->exchange(true) || !send)
            return;
        post([send, answer = std::move(answer)] { send(answer); });
    };
    try {
        entry.run_deferred(call, m_app, [reply](Result<Json> result) { reply(reply_of(std::move(result))); });
    } catch (const std::exception& error) {
        reply(CommandReply::failure(error.what()));
    }
}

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

    if (match->run_deferred) {
        invoke_deferred(*match, std::move(call));
        return true;
    }
    CommandReply reply;
    try {
        reply = reply_of(match->run(call, m_app));
    } catch (const std::exception& error) {
        // The boundary: nothing below knows how a failure reaches the page.
        reply = CommandReply::failure(error.what());
    }
    // A call without a callback still runs its command.
    if (call.reply)
        call.reply(std::move(reply));
    return true;
}

} // namespace velmorin
