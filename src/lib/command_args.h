#pragma once

#include "common/command_call.h"
#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmorin {

// Reads one command's keyed arguments by the dispatcher's rules: a missing or ill-typed
// key gives "invalid args `{key}` for command `{command}`: {reason}".
class CommandArgs {
public:
    explicit CommandArgs(const CommandCall& call) : m_call(call) { }

    Result<std::string> text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<std::uint64_t> unsigned64(std::string_view key) const;
    Result<std::int64_t> signed64(std::string_view key) const;
    // A non-negative integer, `null` or no key; the last two mean absent.
    Result<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
    // The raw value of a present key, for readers of whole records (settings object).
    Result<const Json*> value(std::string_view key) const;

    // The invalid-args error for a reason found by a record reader.
    Error invalid(std::string_view key, std::string_view reason) const;

private:
    Result<const Json*> lookup(std::string_view key) const;

    const CommandCall& m_call;
};

// The reader of the optional counts `limit` and `maxLines`.
inline Result<std::optional<std::uint64_t>> read_optional_count(const CommandCall& call, std::string_view key)
{
    return CommandArgs(call).optional_count(key);
}

// The error for a managed-state argument that no one registered.
Error state_not_registered(std::string_view key, std::string_view command);

// Describes a JSON value's type the way the argument errors name it.
std::string json_type_name(const Json& value);

} // namespace velmorin
