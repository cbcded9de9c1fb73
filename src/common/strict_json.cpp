/*
 * Parses JSON through nlohmann's SAX callbacks and builds the tree by hand, so each object's keys
 * can be checked as they arrive. A stack of pointers to the open containers says where each value
 * goes, and a parallel stack of key sets remembers the keys already seen in each open container. A
 * repeated key that is refused sets the duplicate flag and returns false, which stops the parse.
 * The entry function then returns nothing, as it does for any parse error.
 */
#include "common/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace velmorin {

namespace {

using nlohmann::ordered_json;

// Builds the value through the SAX interface and stops at a repeated key, which the DOM
// parser would silently overwrite.
class DuplicateRefusingBuilder : public nlohmann::json_sax<ordered_json> {
public:
    explicit DuplicateRefusingBuilder(DuplicateKeys refused)
        : m_refused(refused)
    {
    }

    ordered_json result;
    bool duplicate = false;

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(value); }
    bool binary(binary_t& value) override { return put(ordered_json::binary(value)); }

    bool start_object(std::size_t) override { return open(ordered_json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(ordered_json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& value) override
    {
        // Each open container, arrays included, has a set, so a size above one means this object
        // is not the outermost value.
        bool nested = m_keys.size() > 1;
        bool refused = m_refused == DuplicateKeys::RefusedEverywhere || !nested;
        // Under RefusedAtTopLevel a nested repeat is let through, and place() then overwrites the
        // earlier member, so the last one wins.
        if (!m_keys.back().insert(value).second && refused) {
            duplicate = true;
            return false;
        }
        m_pending_key = value;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    ordered_json* place(ordered_json value)
    {
        if (m_stack.empty()) {
            result = std::move(value);
            return &result;
        }
        ordered_json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            // The returned pointer stays valid while this container is open, because the parent
            // only grows again after close() has popped it.
            return &parent.back();
        }
        // For an object, operator[] adds the pending key or reuses an existing member, which keeps
        // that member's first position.
        auto& slot = parent[m_pending_key];
        slot = std::move(value);
        return &slot;
    }

    bool put(ordered_json value)
    {
        place(std::move(value));
        return true;
    }

    bool open(ordered_json container)
    {
        m_stack.push_back(place(std::move(container)));
        m_keys.emplace_back();
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        m_keys.pop_back();
        return true;
    }

    DuplicateKeys m_refused;
    std::vector<ordered_json*> m_stack;
    std::vector<std::set<std::string>> m_keys;
    std::string m_pending_key;
};

} // namespace

std::optional<ordered_json> parse_json_without_duplicate_keys(std::string_view text, DuplicateKeys refused)
{
    // nlohmann skips a leading byte-order mark; a JSON text must not start with one.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::nullopt;
    DuplicateRefusingBuilder builder(refused);
    bool ok
        = ordered_json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
            /*strict=*/true, /*ignore_comments=*/false);
    if (!ok || builder.duplicate)
        return std::nullopt;
    return std::move(builder.result);
}

} // namespace velmorin
