#pragma once

#include "common/json.h"
#include "common/result.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin {

// The language models whose makers' licences the user must accept, with the terms in force.
struct LicenceTerms {
    std::string_view model;
    std::string_view terms;
};
inline constexpr LicenceTerms LICENCE_TERMS[] = {
    { "gemma-2-2b.gguf", "gemma-terms-2026-04-01" },
    { "llama-3-8b.gguf", "llama3-community-2024-04-18" },
};
inline constexpr std::string_view CURRENT_NOTICE_VERSION = "terms-2026-10-01";

// The user's choices, as kept in model_licences.json.
struct LicenceRecord {
    std::map<std::string, std::string> accepted; // model -> accepted terms identifier
    std::vector<std::string> declined;
    std::optional<std::string> notice_seen;
};

struct LicenceStatus {
    std::vector<std::string> accepted;
    std::vector<std::string> declined;
    std::vector<std::string> pending_installed;
    bool notice_due = false;
};

// Whether a language model's file is installed.
using ModelInstalled = std::function<bool(std::string_view model)>;

std::filesystem::path licences_path();

// Tolerant: a missing or unusable file gives the empty record.
LicenceRecord load_licences(const std::filesystem::path& path);
LicenceRecord parse_licences(std::string_view text);
std::string licences_text(const LicenceRecord& record);
Result<void> save_licences(const std::filesystem::path& path, const LicenceRecord& record);

bool licence_ok(const LicenceRecord& record, std::string_view model);
bool is_model_allowed(std::string_view model);
std::vector<std::string> next_pending_installed(const LicenceRecord& record, const ModelInstalled& installed);

LicenceStatus licence_status(const ModelInstalled& installed);
// Each reads the record, changes it and rewrites the file. A file there that could not be read
// (not one that read as unusable) is kept beside it first (keep_unreadable_file); when it cannot
// be, it stays as it is and that is the error.
Result<void> accept_licence(std::string_view model);
Result<void> decline_licence(std::string_view model);
Result<void> mark_licence_notice_seen();

Json licence_status_json(const LicenceStatus& status);

} // namespace velmorin
