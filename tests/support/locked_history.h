#pragma once

// The history database held by another program: a second SQLite connection inside an
// exclusive transaction, so every write of the program fails once its busy wait is over.
// Unlike file permissions, this holds even for root.

#include "modules/files/data_folders.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace velmorin::test_support {

class LockedHistory {
public:
    LockedHistory()
    {
        const auto file = data_dir() / "history.db";
        EXPECT_EQ(sqlite3_open(file.c_str(), &m_connection), SQLITE_OK) << file;
        EXPECT_EQ(sqlite3_exec(m_connection, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(m_connection);
    }
    ~LockedHistory()
    {
        sqlite3_exec(m_connection, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_connection);
    }
    LockedHistory(const LockedHistory&) = delete;
    LockedHistory& operator=(const LockedHistory&) = delete;

private:
    sqlite3* m_connection = nullptr;
};

} // namespace velmorin::test_support
