#pragma once

#include "modules/db/history_store.h"

#include <gtest/gtest.h>

namespace velmorin::test_support {

// The rows of the history as the program reads them, for a test to check. A reading that fails
// fails the test with its reason rather than passing for an empty history.
inline std::vector<HistoryEntry> stored_history(std::optional<std::uint64_t> limit = std::nullopt)
{
    auto rows = query_history(limit);
    if (!rows) {
        ADD_FAILURE() << rows.error().message;
        return {};
    }
    return std::move(*rows);
}

} // namespace velmorin::test_support
