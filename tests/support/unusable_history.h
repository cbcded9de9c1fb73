#pragma once

// History files made for real in the data folder: the ones the program cannot open or read,
// and the one it has not made yet. Each is a case for every test of a command reading history.

#include "modules/db/history_db.h"
#include "modules/db/history_store.h"
#include "support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace velmorin::test_support {

// Writes `count` dictations of `text_size` bytes each to the history database at `file`
// through a connection of its own, closed again before returning.
inline void write_history_rows(
    const std::filesystem::path& file, std::size_t count, std::size_t text_size = 24)
{
    std::vector<HistoryEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].timestamp = 1700000000 + i;
        entries[i].text = std::string(text_size, static_cast<char>('a' + i % 26));
    }
    auto db = HistoryDb::open(file);
    ASSERT_TRUE(db) << db.error().message;
    auto stored = (*db)->import_entries(entries);
    ASSERT_TRUE(stored) << stored.error().message;
    ASSERT_EQ(*stored, count);
}

// Fills the second half of the database's pages with bytes no page may start with. The first
// pages, the schema and the roots of the table and the index, stay whole: the file opens, and
// reading its rows meets the damage.
inline void damage_history_pages(const std::filesystem::path& file)
{
    auto size = std::filesystem::file_size(file);
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char header[18] = {};
    stream.read(reinterpret_cast<char*>(header), sizeof header);
    // The page size is stored big-endian at offset 16; 1 stands for 65536.
    std::size_t page_size = header[16] << 8 | header[17];
    if (page_size == 1)
        page_size = 65536;
    std::size_t pages = size / page_size;
    ASSERT_GT(pages, 8u) << "too few pages to damage only the rows";
    std::string garbage(page_size, '\xff');
    for (std::size_t page = pages / 2; page < pages; ++page) {
        stream.seekp(static_cast<std::streamoff>(page * page_size));
        stream.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    ASSERT_TRUE(stream.flush()) << file;
}

// Leaves the program holding no connection, as before its first use, so that closing an
// earlier one cannot free descriptors for the next opening: a use that fails to open drops the
// connection the program held. `file` is left as it was, absent.
inline void forget_history_connection(const std::filesystem::path& file)
{
    std::filesystem::create_directories(file);
    auto db = history_db();
    ASSERT_FALSE(db);
    std::filesystem::remove(file);
}

inline constexpr char const* UNOPENED = "Failed to initialize SQLite database for Velmorin: ";
inline constexpr char const* UNREAD = "Could not read the history: ";

struct HistoryFileCase {
    const char* name;
    // Makes history.db, given its path, before the program first opens it.
    std::function<void(const std::filesystem::path&)> make;
    // Whether the program meets the file with its table of descriptors full.
    bool descriptors_taken = false;
    // How the reply's error starts; none when the reading gives an empty list.
    std::optional<std::string> error;
    // The rows a later reading finds once the descriptors are given back.
    std::optional<std::size_t> rows_afterwards;
};

inline std::vector<HistoryFileCase> history_file_cases()
{
    return {
        { "no file yet: nothing dictated", [](const auto&) {}, false, std::nullopt, 0 },
        { "five rows, no descriptor left to open them",
            [](const auto& file) {
                forget_history_connection(file);
                write_history_rows(file, 5);
            },
            true, UNOPENED, 5 },
        { "a folder in its place", [](const auto& file) { std::filesystem::create_directories(file); }, false,
            UNOPENED, std::nullopt },
        { "a file that is not a database",
            [](const auto& file) { write_file(file, std::string(8192, 'x') + " a note, not a database\n"); },
            false, UNOPENED, std::nullopt },
        { "damaged pages among its rows",
            [](const auto& file) {
                write_history_rows(file, 400, 300);
                damage_history_pages(file);
            },
            false, UNREAD, std::nullopt },
    };
}

} // namespace velmorin::test_support
