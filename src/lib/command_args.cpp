/*
 * Reads typed arguments out of a command call's JSON object and turns each failure into an Error
 * whose message names the key and the command. lookup() refuses a bytes-payload call and returns a
 * null pointer for a missing key or for arguments that are not an object. value() turns that null
 * into a missing-key error, and the typed readers build on value(). optional_count alone reads
 * through lookup(), so an absent key and a JSON null both give an empty optional. Messages
 * describe the offending value with json_type_name.
 */
#include "lib/command_args.h"

#include <cmath>
#include <limits>

namespace velmorin {

using json = Json;

// Names the value's kind, with its text for scalars: the string "ab" gives string "ab" with its
// quotes, and 5 gives integer `5`.
std::string json_type_name(const json& value)
{
    switch (value.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case json::value_t::string:
        return "string " + value.dump();
    case json::value_t::array:
        return "an array";
    case json::value_t::object:
        return "an object";
    default:
        return "a value of another kind";
    }
}

namespace {

std::string wrong_type(const json& value, std::string_view expected)
{
    return "invalid type: " + json_type_name(value) + ", expected " + std::string(expected);
}

std::string wrong_value(const json& value, std::string_view expected)
{
    return "invalid value: " + json_type_name(value) + ", expected " + std::string(expected);
}

} // namespace

Error CommandArgs::invalid(std::string_view key, std::string_view reason) const
{
    // For key `id` of command `open` with reason r, this gives: invalid args `id` for command
    // `open`: r.
    return Error{"invalid args `" + std::string(key) + "` for command `" + m_call.name + "`: " + std::string(reason)};
}

Result<const json*> CommandArgs::lookup(std::string_view key) const
{
    // A bytes payload has no keys, so every lookup fails, even one for an optional argument.
    if (m_call.bytes_payload)
        return invalid(key, "command " + m_call.name + " expected a value for key " + std::string(key)
                               + " but the IPC call used a bytes payload");
    if (m_call.arguments.is_object()) {
        auto it = m_call.arguments.find(key);
        if (it != m_call.arguments.end())
            return &*it;
    }
    // Absence is not an error here; the caller decides whether a missing key matters.
    return static_cast<const json*>(nullptr);
}

Result<const json*> CommandArgs::value(std::string_view key) const
{
    auto found = lookup(key);
    if (!found)
        return found.error();
    if (!*found)
        return invalid(key, "command " + m_call.name + " missing required key " + std::string(key));
    return *found;
}

Result<std::string> CommandArgs::text(std::string_view key) const
{
    auto found = value(key);
    if (!found)
        return found.error();
    if (!(*found)->is_string())
        return invalid(key, wrong_type(**found, "a string"));
    return (*found)->get<std::string>();
}

Result<bool> CommandArgs::boolean(std::string_view key) const
{
    auto found = value(key);
    if (!found)
        return found.error();
    if (!(*found)->is_boolean())
        return invalid(key, wrong_type(**found, "a boolean"));
    return (*found)->get<bool>();
}

Result<double> CommandArgs::number(std::string_view key) const
{
    auto found = value(key);
    if (!found)
        return found.error();
    if (!(*found)->is_number())
        return invalid(key, wrong_type(**found, "a number"));
    // Any JSON number passes, so an integer argument comes back converted to double.
    return (*found)->get<double>();
}

namespace {

// Reads an unsigned 64-bit integer or explains why not.
Result<std::uint64_t> read_u64(const json& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        // Parsed JSON keeps non-negative integers unsigned; built values may hold them signed.
        if (value.get<std::int64_t>() >= 0)
            return static_cast<std::uint64_t>(value.get<std::int64_t>());
        // A negative integer has the right type but the wrong value, so its message says invalid
        // value rather than invalid type.
        return Error{wrong_value(value, "a non-negative integer")};
    }
    return Error{wrong_type(value, "a non-negative integer")};
}

} // namespace

Result<std::uint64_t> CommandArgs::unsigned64(std::string_view key) const
{
    auto found = value(key);
    if (!found)
        return found.error();
    auto number = read_u64(**found);
    if (!number)
        return invalid(key, number.error().message);
    return number;
}

Result<std::int64_t> CommandArgs::signed64(std::string_view key) const
{
    auto found = value(key);
    if (!found)
        return found.error();
    const json& raw = **found;
    if (raw.is_number_unsigned()) {
        auto number = raw.get<std::uint64_t>();
        // Unsigned values above the int64_t maximum, such as 9223372036854775808, are refused
        // rather than wrapped to a negative number.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return invalid(key, wrong_value(raw, "a signed 64-bit integer"));
        return static_cast<std::int64_t>(number);
    }
    // Parsed non-negative integers arrive as unsigned and are handled above, so this branch mostly
    // sees negatives or values built in code.
    if (raw.is_number_integer())
        return raw.get<std::int64_t>();
    return invalid(key, wrong_type(raw, "a signed 64-bit integer"));
}

Result<std::optional<std::uint64_t>> CommandArgs::optional_count(std::string_view key) const
{
    auto found = lookup(key);
    if (!found)
        return found.error();
    // A JSON null counts as absent, so null and a missing key both mean no count.
    if (!*found || (*found)->is_null())
        return std::optional<std::uint64_t>{};
    auto number = read_u64(**found);
    if (!number)
        return invalid(key, number.error().message);
    return std::optional<std::uint64_t>{*number};
}

// Error text for a command whose managed state is missing; it names both the key and the command.
Error state_not_registered(std::string_view key, std::string_view command)
{
    return Error{"no managed state is registered for key `" + std::string(key) + "` of command `"
        + std::string(command) + "`"};
}

} // namespace velmorin
