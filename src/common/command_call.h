#pragma once

#include <functional>
#include "common/json.h"
#include <string>

namespace velmorin {

struct CommandReply {
    enum class Kind { Success, Failure };
    Kind kind = Kind::Success;
    // The success value, or for a failure the error text as a JSON string.
    Json value;

    static CommandReply success(Json value) { return {Kind::Success, std::move(value)}; }
    static CommandReply failure(std::string text) { return {Kind::Failure, Json(std::move(text))}; }
    bool ok() const { return kind == Kind::Success; }
};

// One call of a program command, as the shell hands it to the dispatcher.
struct CommandCall {
    std::string name;
    Json arguments = Json::object();
    // A call whose arguments came as raw bytes instead of JSON; the page never sends these.
    bool bytes_payload = false;
    std::string window_label;
    // One-shot: the dispatcher calls it exactly once per handled call.
    std::function<void(CommandReply)> reply;
};

} // namespace velmorin
