/*
 * Keeps the user's acceptances and refusals of model licences in one JSON file in the data folder,
 * and answers whether a model may be used. Text is read into a LicenceRecord from an object with
 * named members or from an array in the order accepted, declined, notice_seen, and any unusable
 * text reads as the empty record. Every change goes through change_licences, which rereads the
 * file, applies one edit and writes the whole record back. Queries also read the file afresh and
 * compare stored identifiers with LICENCE_TERMS.
 */
#include "modules/models/model_licences.h"

#include "common/strict_json.h"
#include "modules/files/atomic_file.h"
#include "modules/files/data_folders.h"
#include "modules/files/stored_file.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velmorin {

using nlohmann::ordered_json;

namespace {

// A linear search of LICENCE_TERMS. nullopt means the model needs no acceptance: licence_ok then
// passes it, and accept_licence and decline_licence refuse it.
std::optional<std::string_view> current_terms(std::string_view model)
{
    for (const auto& row : LICENCE_TERMS) {
        if (row.model == model)
            return row.terms;
    }
    return std::nullopt;
}

Error not_licence_bound(std::string_view model)
{
    return Error{ std::string(model) + " does not require licence acceptance." };
}

bool read_accepted(const ordered_json& value, LicenceRecord& record)
{
    if (!value.is_object())
        return false;
    for (const auto& [name, terms] : value.items()) {
        if (!terms.is_string())
            return false;
        record.accepted[name] = terms.get<std::string>();
    }
    return true;
}

bool read_declined(const ordered_json& value, LicenceRecord& record)
{
    if (!value.is_array())
        return false;
    for (const auto& name : value) {
        if (!name.is_string())
            return false;
        record.declined.push_back(name.get<std::string>());
    }
    return true;
}

// Null counts as never seen, which matches what licences_text writes for an empty notice_seen.
bool read_notice_seen(const ordered_json& value, LicenceRecord& record)
{
    if (value.is_null())
        return true;
    if (!value.is_string())
        return false;
    record.notice_seen = value.get<std::string>();
    return true;
}

using FieldReader = bool (*)(const ordered_json&, LicenceRecord&);
// This order is also the position order of the array form that read_record accepts.
constexpr std::pair<std::string_view, FieldReader> FIELDS[] = {
    { "accepted", read_accepted },
    { "declined", read_declined },
    { "notice_seen", read_notice_seen },
};

// In the object form, known members may come in any order, unknown ones are ignored and absent
// ones stay empty. In the array form, up to three values are read by position, so [{}, []] is an
// empty record and a fourth element rejects it. Any reader failing makes the whole record
// unusable.
std::optional<LicenceRecord> read_record(const ordered_json& value)
{
    LicenceRecord record;
    if (value.is_object()) {
        for (const auto& [key, reader] : FIELDS) {
            auto it = value.find(key);
            if (it != value.end() && !reader(*it, record))
                return std::nullopt;
        }
        return record;
    }
    if (value.is_array()) {
        if (value.size() > std::size(FIELDS))
            return std::nullopt;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!FIELDS[i].second(value[i], record))
                return std::nullopt;
        }
        return record;
    }
    return std::nullopt;
}

// Each entry is already JSON text. With two entries, the output is the key and the opening
// bracket, then each entry on its own line indented four spaces with a comma between, then the
// closing bracket indented two. With none, it is just {} or [].
void write_list(std::string& out, std::string_view key, const std::vector<std::string>& lines, bool object)
{
    out += "  \"" + std::string(key) + "\": ";
    out += object ? '{' : '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += "\n    " + lines[i];
        if (i + 1 < lines.size())
            out += ',';
    }
    if (!lines.empty())
        out += "\n  ";
    out += object ? '}' : ']';
}

} // namespace

std::filesystem::path licences_path()
{
    return data_dir() / "model_licences.json";
}

LicenceRecord parse_licences(std::string_view text)
{
    // A repeated member makes the file unusable; a model named twice inside `accepted` does not.
    auto value = parse_json_without_duplicate_keys(text, DuplicateKeys::RefusedAtTopLevel);
    if (!value)
        return {};
    return read_record(*value).value_or(LicenceRecord{});
}

namespace {

// parse_licences for read_stored_record: an unusable text is the empty record, not an error.
Result<LicenceRecord> parse_licences_leniently(std::string_view text)
{
    return parse_licences(text);
}

Error not_saved(const Error& error)
{
    return Error{ "Could not save your licence choice: " + error.message };
}

// Reads the record, changes it and writes it back. A file there that could not be read is kept
// beside it first; when it cannot be, it stays as it is and nothing is written.
template <typename Change> Result<void> change_licences(Change change)
{
    auto path = licences_path();
    // A file that parsed as unusable gives the empty record here, so the rewrite holds only this
    // change.
    auto stored = read_stored_record(path, parse_licences_leniently);
    change(stored.record);
    if (auto written = replace_stored_file(path, stored.unreadable, licences_text(stored.record)); !written)
        return not_saved(written.error());
    return {};
}

} // namespace

LicenceRecord load_licences(const std::filesystem::path& path)
{
    return read_stored_record(path, parse_licences_leniently).record;
}

std::string licences_text(const LicenceRecord& record)
{
    // Accepted entries come out sorted by model name because the field is a std::map, while
    // declined keeps its stored order. dump() quotes and escapes each string.
    std::vector<std::string> accepted;
    for (const auto& [model, terms] : record.accepted)
        accepted.push_back(ordered_json(model).dump() + ": " + ordered_json(terms).dump());
    std::vector<std::string> declined;
    for (const auto& model : record.declined)
        declined.push_back(ordered_json(model).dump());

    std::string out = "{\n";
    write_list(out, "accepted", accepted, true);
    out += ",\n";
    write_list(out, "declined", declined, false);
    out += ",\n  \"notice_seen\": ";
    out += record.notice_seen ? ordered_json(*record.notice_seen).dump() : "null";
    out += "\n}";
    return out;
}

Result<void> save_licences(const std::filesystem::path& path, const LicenceRecord& record)
{
    // Through a temporary file: an interrupted write must never erase earlier choices.
    auto written = write_file_atomically(path, licences_text(record));
    if (!written)
        return not_saved(written.error());
    return {};
}

// A model that is not bound always passes. A bound model passes only when its stored identifier
// equals the current terms exactly, so an acceptance of earlier terms stops counting once
// LICENCE_TERMS changes.
bool licence_ok(const LicenceRecord& record, std::string_view model)
{
    auto terms = current_terms(model);
    if (!terms)
        return true;
    auto it = record.accepted.find(std::string(model));
    return it != record.accepted.end() && it->second == *terms;
}

namespace {

bool is_declined(const LicenceRecord& record, std::string_view model)
{
    return std::find(record.declined.begin(), record.declined.end(), model) != record.declined.end();
}

} // namespace

bool is_model_allowed(std::string_view model)
{
    auto record = load_licences(licences_path());
    // Only an explicit refusal blocks a model: a bound model with no recorded choice is allowed,
    // and a current acceptance outweighs a declined entry for the same model.
    return licence_ok(record, model) || !is_declined(record, model);
}

std::vector<std::string> next_pending_installed(const LicenceRecord& record, const ModelInstalled& installed)
{
    std::vector<std::string> pending;
    for (const auto& row : LICENCE_TERMS) {
        // Pending means installed, lacking a current acceptance and not refused, listed in
        // LICENCE_TERMS order. An acceptance of older terms makes an installed model pending
        // again.
        if (installed(row.model) && !licence_ok(record, row.model) && !is_declined(record, row.model))
            pending.emplace_back(row.model);
    }
    return pending;
}

LicenceStatus licence_status(const ModelInstalled& installed)
{
    auto record = load_licences(licences_path());
    LicenceStatus status;
    // These two lists cover bound models whether installed or not. A model with neither choice
    // appears only in pending_installed, and only when installed.
    for (const auto& row : LICENCE_TERMS) {
        if (licence_ok(record, row.model))
            status.accepted.emplace_back(row.model);
        else if (is_declined(record, row.model))
            status.declined.emplace_back(row.model);
    }
    status.pending_installed = next_pending_installed(record, installed);
    // An absent notice_seen compares unequal, so the notice is due whenever something is pending
    // and the notice was never marked.
    status.notice_due = !status.pending_installed.empty() && record.notice_seen != CURRENT_NOTICE_VERSION;
    return status;
}

Result<void> accept_licence(std::string_view model)
{
    auto terms = current_terms(model);
    if (!terms)
        return not_licence_bound(model);
    // Stores the identifier in force now and removes every declined entry for the model, so the
    // two lists do not both name it after this call.
    return change_licences([&](LicenceRecord& record) {
        record.accepted[std::string(model)] = std::string(*terms);
        std::erase(record.declined, std::string(model));
    });
}

Result<void> decline_licence(std::string_view model)
{
    if (!current_terms(model))
        return not_licence_bound(model);
    return change_licences([&](LicenceRecord& record) {
        record.accepted.erase(std::string(model));
        if (!is_declined(record, model))
            record.declined.emplace_back(model);
    });
}

Result<void> mark_licence_notice_seen()
{
    return change_licences(
        [](LicenceRecord& record) { record.notice_seen = std::string(CURRENT_NOTICE_VERSION); });
}

Json licence_status_json(const LicenceStatus& status)
{
    Json reply;
    reply["accepted"] = status.accepted;
    reply["declined"] = status.declined;
    reply["pending_installed"] = status.pending_installed;
    reply["notice_due"] = status.notice_due;
    return reply;
}

} // namespace velmorin
