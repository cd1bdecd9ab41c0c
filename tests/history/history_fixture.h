#pragma once
// A fresh folder for each test's history, removed afterwards, and a record to write.
#include "core/history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <process.h>
#define BH35_GETPID _getpid
#else
#include <unistd.h>
#define BH35_GETPID getpid
#endif

class HistoryFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::temp_directory_path() /
                 ("bh35q-history-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                  std::to_string(BH35_GETPID()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        file = folder / "history.sqlite";
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(folder, ec);
    }

    std::unique_ptr<HistoryStore> openStore(HistoryStore::Options options = {})
    {
        auto opened = HistoryStore::open(file, options);
        EXPECT_FALSE(opened.error) << HistoryMessage(opened.error, file);
        return std::move(opened.store);
    }

    std::filesystem::path folder, file;
};

inline const TParam* P(const char* key) { return ParamForKey(key); }

inline HistoryContext SomeContext(std::string port = "ttyUSB0", std::string tag = "PS3-FT101")
{
    HistoryContext c;
    c.tool = "cli";
    c.command = "apply";
    c.version = "1.0.0.0";
    c.operatorName = "technik";
    c.host = "laptop";
    c.port = std::move(port);
    c.usb = "0403:6001 FTDI FT232R";
    c.location = "1-1.2";
    c.unitType = 15;
    c.firmware = "1.101/120521";
    c.channel2 = "4-20mA";
    c.temperature = 25;
    c.file = "pump3.json";
    c.fileSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    c.tag = std::move(tag);
    return c;
}

// Every word known, as a unit reads it out of the box.
inline PartialConfig FactoryState() { return AllSettings(TDeviceConfig{}); }

// Writes a whole record: begun, `writes` writes of ai1.end, closed done.
inline std::int64_t WriteRecord(HistoryStore& store, const HistoryContext& context, int writes = 12,
                                HistoryResult result = HistoryResult::Done)
{
    std::int64_t id = 0;
    EXPECT_FALSE(store.begin(context, FactoryState(), id));
    for (int i = 0; i < writes; ++i)
        EXPECT_FALSE(store.append(id, {P("ai1.end"), i, i + 1, i + 1, HistoryOutcome::Written}));
    EXPECT_FALSE(store.close(id, FactoryState(), result));
    return id;
}

// A filter with some of its fields set.
template <class Set>
HistoryFilter Filter(Set set)
{
    HistoryFilter f;
    set(f);
    return f;
}

// A store that gives up at once on a file another program holds.
inline HistoryStore::Options Quick()
{
    HistoryStore::Options o;
    o.busyTimeout = std::chrono::milliseconds(1);
    return o;
}

// A connection of its own to the file, as another program (or the sqlite3 shell) has.
struct Raw {
    explicit Raw(const std::filesystem::path& file) { EXPECT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK); }
    ~Raw() { sqlite3_close(db); }
    int exec(const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
    std::int64_t integer(const std::string& sql)
    {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        std::int64_t v = -1;
        if (sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
        return v;
    }
    // The first column of the first row as text; "(null)" for null, "(none)" for no row.
    std::string text(const std::string& sql)
    {
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        std::string v = "(none)";
        if (sqlite3_step(s) == SQLITE_ROW) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            v = p ? std::string(p, std::size_t(sqlite3_column_bytes(s, 0))) : "(null)";
        }
        sqlite3_finalize(s);
        return v;
    }
    sqlite3* db = nullptr;
};
