/*
 * Reads the update document and picks the release it offers for one platform. The whole document's
 * shape is checked first: the required texts, the optional pub_date and the platforms object. So a
 * malformed document is an error even when the platform has no entry. Both versions are parsed
 * next, then the platform entry's url and signature. Only a strictly newer version with an https
 * URL becomes an OfferedRelease.
 */
#include "shell/updater/update_document.h"

#include "common/json.h"
#include "shell/updater/release_version.h"

#include <sodium.h>

namespace velmorin {

namespace {

Error document_error(const std::string& what)
{
    return Error{ "The update document " + what + "." };
}

Result<std::string> text_field(const Json& object, const std::string& key, const std::string& where)
{
    auto it = object.find(key);
    if (it == object.end())
        return document_error("has no \"" + key + "\"" + where);
    if (!it->is_string())
        return document_error("has \"" + key + "\"" + where + " that is not a text");
    return it->get<std::string>();
}

Result<std::string> decode_base64(const std::string& text)
{
    // Decoded Base64 is never longer than its text, so the text's length bounds the buffer; resize
    // trims it to what was written.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    // Spaces, tabs and line breaks inside the text are skipped, so a wrapped signature still
    // decodes.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
            text.size(), " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return Error{};
    bytes.resize(length);
    return bytes;
}

} // namespace

Result<std::optional<OfferedRelease>> read_update_document(
    std::string_view text, std::string_view current_version, std::string_view platform)
{
    // With no callback and exceptions off, bad JSON gives a discarded value instead of throwing.
    Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded())
        return document_error("is not valid JSON");
    if (!document.is_object())
        return document_error("is not a JSON object");

    auto version = text_field(document, "version", "");
    if (!version)
        return version.error();
    auto notes = text_field(document, "notes", "");
    if (!notes)
        return notes.error();
    // An absent, null or text value is accepted; the value is not used further.
    if (document.contains("pub_date") && !document["pub_date"].is_string() && !document["pub_date"].is_null())
        return document_error("has \"pub_date\" that is not a text");
    auto platforms = document.find("platforms");
    if (platforms == document.end())
        return document_error("has no \"platforms\"");
    if (!platforms->is_object())
        return document_error("has \"platforms\" that is not an object");

    auto offered = parse_release_version(*version);
    if (!offered)
        return document_error("has an invalid \"version\" (" + *version + ")");
    auto current = parse_release_version(current_version);
    // An unparsable current version is returned as its own error, not as a document error.
    if (!current)
        return current.error();

    std::optional<OfferedRelease> release;
    auto entry = platforms->find(std::string(platform));
    // No entry for this platform means nothing to offer, which is not an error.
    if (entry == platforms->end())
        return release;
    const std::string where = " for " + std::string(platform);
    if (!entry->is_object())
        return document_error("has a \"" + std::string(platform) + "\" entry that is not an object");
    auto url = text_field(*entry, "url", where);
    if (!url)
        return url.error();
    auto signature = text_field(*entry, "signature", where);
    if (!signature)
        return signature.error();
    auto signature_text = decode_base64(*signature);
    if (!signature_text)
        return document_error("has a \"signature\"" + where + " that is not Base64");

    if (compare_release_versions(*offered, *current) <= 0 || !url->starts_with("https://"))
        return release;
    release = OfferedRelease{ *version, *notes, *url, *signature_text };
    return release;
}

} // namespace velmorin
