/*
 * Checks the SQLite wrapper: opening files, binding and reading values, error texts, scripts and
 * transactions, together with the coding of float vectors and the value type used for binding.
 * Most tests share a fixture that gives each its own in-memory database with one table; those
 * about files, and the one with threads, use a temporary folder. Expected failures are mostly
 * caught as error objects and compared by kind and text. Many tests then count rows, which shows
 * both what the failure left behind and that the connection still works.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "QuorvelKit/library/SQLiteDatabase.hpp"
#include "QuorvelKit/library/VectorCoding.hpp"
#include "StoreTestSupport.hpp"
#include "support/ReadOnlyFile.hpp"
#include "support/TemporaryFolder.hpp"

namespace quorvel {

namespace {

// Reads the first column of the first row. A statement without rows throws from at(0), so a test
// cannot mistake it for an empty text.
std::string text(SQLiteDatabase& database, const std::string& sql) {
    return database.query(sql, {}, [](const SQLRow& row) { return row.string(0); }).at(0);
}

// The table name is joined into the statement because SQLite cannot bind names. The fallback of -1
// can never match a real count.
std::int64_t count(SQLiteDatabase& database, const std::string& table) {
    return database.scalarInt("SELECT COUNT(*) FROM " + table).value_or(-1);
}

class SQLiteDatabaseTest : public ::testing::Test {
protected:
    // Column v has no declared type, so SQLite stores each value in the type it was bound with and
    // converts nothing. The tests that look at typeof rely on this.
    void SetUp() override { database->execute("CREATE TABLE t (id INTEGER PRIMARY KEY, v)"); }

    std::unique_ptr<SQLiteDatabase> database = SQLiteDatabase::inMemory();
};

}  // namespace

TEST(SQLiteDatabaseOpening, FilesUseWriteAheadLogAndEveryConnectionEnforcesForeignKeys) {
    testing::TemporaryFolder folder;
    SQLiteDatabase file((folder.path() / "Library.sqlite").string());
    EXPECT_EQ(text(file, "PRAGMA journal_mode"), "wal");
    // SQLite keeps this setting per connection and not in the file, so it has to be switched on at
    // each opening.
    EXPECT_EQ(file.scalarInt("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(file.path(), (folder.path() / "Library.sqlite").string());

    auto memory = SQLiteDatabase::inMemory();
    // A database in memory cannot use a write-ahead log, so SQLite stays with its memory journal.
    EXPECT_EQ(text(*memory, "PRAGMA journal_mode"), "memory");
    EXPECT_EQ(memory->scalarInt("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(memory->path(), ":memory:");
}

TEST(SQLiteDatabaseOpening, AnUnopenableFileGivesTheOpenText) {
    testing::TemporaryFolder folder;
    // SQLite creates a missing file but not a missing folder, so opening fails here.
    const auto error =
        testing::sqliteErrorOf([&] { SQLiteDatabase((folder.path() / "missing" / "Library.sqlite").string()); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::open);
    EXPECT_EQ(error.description(), "Could not open the database: unable to open database file");
}

TEST(SQLiteDatabaseOpening, AFileThatIsNotADatabaseGivesSQLitesReason) {
    testing::TemporaryFolder folder;
    const auto path = folder.path() / "Library.sqlite";
    std::ofstream(path) << std::string(4096, 'x');
    const auto error = testing::sqliteErrorOf([&] { SQLiteDatabase(path.string()); });
    // SQLite reads the header only when a statement first needs it, not on opening. So the test
    // asks for the reason and leaves open which kind of error carries it.
    EXPECT_EQ(error.message(), "file is not a database");
    EXPECT_NE(error.description().find("file is not a database"), std::string::npos);
}

TEST(SQLiteDatabaseOpening, AFileThatCanOnlyBeReadIsNotOpened) {
    testing::TemporaryFolder folder;
    const auto path = folder.path() / "Library.sqlite";
    // A valid database is made first and closed at the end of the statement, so that the missing
    // right to write is the only thing that can stop the opening below.
    SQLiteDatabase(path.string()).execute("CREATE TABLE meetings (id TEXT)");
    const testing::ReadOnlyFile readOnly(path);
    if (!readOnly.failure().empty()) GTEST_SKIP() << "cannot make the file read-only: " << readOnly.failure();

    // SQLite on its own falls back to opening such a file for reading without any error, so the
    // wrapper has to notice this and refuse.
    const auto error = testing::sqliteErrorOf([&] { SQLiteDatabase(path.string()); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::open);
    EXPECT_EQ(error.description(), "Could not open the database: the file can be read but not changed");
}

TEST_F(SQLiteDatabaseTest, EveryBindableBindsAsItsSQLValue) {
    const Uuid uuid = Uuid::random();
    struct Case {
        const char* name;
        SQLBindable value;
        SQLValue expected;
    };
    // The text with a NUL is built with its length, since the literal alone would end after the
    // first letter. Booleans are expected as the integers 1 and 0, dates as seconds in a real, and
    // ids as their text.
    const std::vector<Case> cases = {
        {"text", std::string("héllo"), SQLValue::text("héllo")},
        {"text with NUL", std::string("a\0b", 3), SQLValue::text(std::string("a\0b", 3))},
        {"int", 42, SQLValue::integer(42)},
        {"int64", std::int64_t{-9'000'000'000'000}, SQLValue::integer(-9'000'000'000'000)},
        {"double", 2.5, SQLValue::real(2.5)},
        {"true", true, SQLValue::integer(1)},
        {"false", false, SQLValue::integer(0)},
        {"bytes", Bytes{1, 2, 255}, SQLValue::blob({1, 2, 255})},
        {"empty bytes", Bytes{}, SQLValue::blob({})},
        {"date", Date(1'700'000'000.25), SQLValue::real(1'700'000'000.25)},
        {"uuid", uuid, SQLValue::text(uuid.string())},
        {"value", SQLValue::real(-1), SQLValue::real(-1)},
        {"absent", std::nullopt, SQLValue::null()},
        {"absent optional", std::optional<std::string>(), SQLValue::null()},
        {"present optional", std::optional<double>(3.0), SQLValue::real(3.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each value is checked twice: as converted in memory, and below as SQLite stored it.
        EXPECT_EQ(c.value.sqlValue(), c.expected);
        // Every round inserts under id 1, so the row of the round before has to go first.
        database->execute("DELETE FROM t");
        database->execute("INSERT INTO t (id, v) VALUES (1, ?)", {c.value});
        const auto stored = database->query("SELECT v, typeof(v) FROM t", {}, [](const SQLRow& row) {
            // The stored type picks the reader, so a value stored under another type shows up as a
            // difference instead of being converted on reading.
            const std::string type = row.string(1);
            if (type == "null") return SQLValue::null();
            if (type == "integer") return SQLValue::integer(row.int64(0));
            if (type == "real") return SQLValue::real(row.doubleValue(0));
            if (type == "text") return SQLValue::text(row.string(0));
            // An empty blob has to come back as present but empty; an absent one would throw here.
            return SQLValue::blob(row.data(0).value());
        });
        EXPECT_EQ(stored, std::vector{c.expected});
    }
}

TEST_F(SQLiteDatabaseTest, RowReadersFallBackOnNull) {
    database->execute("INSERT INTO t (id, v) VALUES (1, NULL)");
    // The expectations run inside the mapping callback because a row is handed over only there.
    // The callback returns 0 just to give the query something to collect.
    database->query("SELECT v FROM t", {}, [](const SQLRow& row) {
        EXPECT_TRUE(row.isNull(0));
        // The plain readers give zero or empty text for null, so only isNull and the readers with
        // an absent result can tell null from a real zero.
        EXPECT_EQ(row.int64(0), 0);
        EXPECT_EQ(row.intValue(0), 0);
        EXPECT_EQ(row.doubleValue(0), 0);
        EXPECT_EQ(row.optionalDouble(0), std::nullopt);
        EXPECT_EQ(row.string(0), "");
        EXPECT_EQ(row.optionalString(0), std::nullopt);
        EXPECT_FALSE(row.boolValue(0));
        EXPECT_EQ(row.date(0), Date(0));
        EXPECT_EQ(row.optionalDate(0), std::nullopt);
        EXPECT_EQ(row.data(0), std::nullopt);
        // With nothing to parse, each read makes up a new id, so two reads of the same null
        // differ.
        EXPECT_NE(row.uuid(0), row.uuid(0));
        return 0;
    });
}

TEST_F(SQLiteDatabaseTest, RowReadersReadStoredValues) {
    database->execute(
        "INSERT INTO t (id, v) VALUES (1, 'e621e1f8-c36c-495a-93fc-0c247a3e6e5f'), (2, 'not an id'),"
        " (3, 1700000000.5), (4, 7), (5, '')");
    // The id is stored in lower case and comes back in upper case, so text written by others is
    // brought into one form when it is read. Only the first row holds an id.
    const auto rows = database->query("SELECT v FROM t ORDER BY id", {}, [](const SQLRow& row) { return row.uuid(0); });
    EXPECT_EQ(rows[0].string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    database->query("SELECT v FROM t WHERE id = 2", {}, [](const SQLRow& row) {
        // Text that is no id is treated like null: a new id on each read.
        EXPECT_NE(row.uuid(0), row.uuid(0));
        return 0;
    });
    database->query("SELECT v FROM t WHERE id = 3", {}, [](const SQLRow& row) {
        EXPECT_EQ(row.optionalDate(0), Date(1700000000.5));
        EXPECT_EQ(row.optionalDouble(0), 1700000000.5);
        return 0;
    });
    database->query("SELECT v FROM t WHERE id = 4", {}, [](const SQLRow& row) {
        EXPECT_TRUE(row.boolValue(0));
        EXPECT_EQ(row.intValue(0), 7);
        return 0;
    });
    database->query("SELECT v FROM t WHERE id = 5", {}, [](const SQLRow& row) {
        // Empty text is present, unlike null, which gives no value.
        EXPECT_EQ(row.optionalString(0), "");
        return 0;
    });
}

TEST_F(SQLiteDatabaseTest, AnEmptyBlobStaysAZeroLengthBlob) {
    database->execute("INSERT INTO t (id, v) VALUES (1, ?)", {Bytes{}});
    // SQLite stores NULL when a blob is bound from a null pointer, and an empty vector may have
    // just that, so the type is checked as well as the bytes.
    EXPECT_EQ(text(*database, "SELECT typeof(v) FROM t"), "blob");
    const auto data = database->query("SELECT v FROM t", {}, [](const SQLRow& row) { return row.data(0); });
    EXPECT_EQ(data, std::vector<std::optional<Bytes>>{Bytes{}});
    // A blob of no bytes holds no vector, so decoding gives none rather than one of length zero.
    EXPECT_EQ(VectorCoding::decode(data[0]), std::nullopt);
}

TEST_F(SQLiteDatabaseTest, InRangesTellsWhetherAnIntegerLiesInOneOfTheRanges) {
    // Both ends of a range belong to it, so {-5, -5} holds exactly one number. The cases step on
    // and just past the ends, such as 7 inside and 8 outside.
    const Bytes ranges = SQLiteDatabase::encodeRanges({{-5, -5}, {3, 7}, {10, 10}, {20, 1'000'000'000'000}});
    struct Case {
        SQLBindable x;
        bool inside;
    };
    const std::vector<Case> cases = {
        {-6, false}, {-5, true},  {0, false},  {3, true},  {5, true},    {7, true},
        {8, false},  {10, true},  {11, false}, {20, true}, {999'999'999'999, true}, {1'000'000'000'001, false},
        // Only integers lie in ranges.
        {std::nullopt, false}, {5.0, false}, {"5", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(database->scalarInt("SELECT in_ranges(?, ?)", {cases[i].x, ranges}), cases[i].inside ? 1 : 0)
            << "case " << i;
    }
    EXPECT_EQ(database->scalarInt("SELECT in_ranges(5, ?)", {Bytes{}}), 0);
    // With no ranges, or null for them, the answer is 0 and not null, so the function can stand in
    // a condition as it is.
    EXPECT_EQ(database->scalarInt("SELECT in_ranges(5, NULL)"), 0);
    // A blob cut short reads as the whole ranges it holds.
    const Bytes cut(ranges.begin(), ranges.begin() + 20);
    // Twenty bytes hold the first range whole and only part of the second, so -5 is still found
    // while 5, from the range 3 to 7, is not.
    EXPECT_EQ(database->scalarInt("SELECT in_ranges(-5, ?)", {cut}), 1);
    EXPECT_EQ(database->scalarInt("SELECT in_ranges(5, ?)", {cut}), 0);
}

TEST_F(SQLiteDatabaseTest, ScalarIntReadsTheFirstRow) {
    EXPECT_EQ(database->scalarInt("PRAGMA user_version"), 0);
    // No row at all and a null in the first row both give an absent value. In the null case the
    // reader does not go on to the second row, which holds 1.
    EXPECT_EQ(database->scalarInt("SELECT id FROM t"), std::nullopt);
    database->execute("INSERT INTO t (id, v) VALUES (5, NULL), (6, 1)");
    EXPECT_EQ(database->scalarInt("SELECT v FROM t ORDER BY id"), std::nullopt);
    EXPECT_EQ(database->scalarInt("SELECT id FROM t ORDER BY id DESC"), 6);
    // After an insert of several rows this is the id of the last one.
    EXPECT_EQ(database->lastInsertRowID(), 6);
}

TEST_F(SQLiteDatabaseTest, FailuresGiveTheirCaseAndLeaveTheConnectionUsable) {
    database->execute("INSERT INTO t (id, v) VALUES (1, 'x')");
    struct Case {
        const char* name;
        std::function<void()> run;
        SQLiteError::Kind kind;
        std::string description;
    };
    // The kind tells how far a statement got: text that SQLite cannot compile fails in prepare, a
    // value without a placeholder in bind, and the rest while running. A failed read shares the
    // wording "write failed", as there is one text for that stage. SQLite reports no error for
    // empty text or a lone comment and simply gives no statement, so the wrapper supplies that
    // message.
    const std::vector<Case> cases = {
        {"duplicate key", [&] { database->execute("INSERT INTO t (id, v) VALUES (1, 'y')"); }, SQLiteError::Kind::step,
         "Database write failed (UNIQUE constraint failed: t.id): INSERT INTO t (id, v) VALUES (1, 'y')"},
        {"reading step",
         [&] { database->query("SELECT abs(-9223372036854775807 - 1)", {}, [](const SQLRow&) { return 0; }); },
         SQLiteError::Kind::step, "Database write failed (integer overflow): SELECT abs(-9223372036854775807 - 1)"},
        {"syntax", [&] { database->execute("SELEKT 1"); }, SQLiteError::Kind::prepare,
         "Database statement failed (near \"SELEKT\": syntax error): SELEKT 1"},
        {"empty", [&] { database->execute(""); }, SQLiteError::Kind::prepare,
         "Database statement failed (not an SQL statement): "},
        {"comment only", [&] { database->execute("-- nothing"); }, SQLiteError::Kind::prepare,
         "Database statement failed (not an SQL statement): -- nothing"},
        {"too many values",
         [&] {
             // Two values for one placeholder. The failure comes before the statement runs, so no
             // row with id 2 appears.
             database->execute("INSERT INTO t (id, v) VALUES (2, ?)", {1, 2});
         },
         SQLiteError::Kind::bind, "Database value could not be stored: column index out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = testing::sqliteErrorOf(c.run);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.description(), c.description);
    }
    // Only the row from the start is there, and that this count runs at all shows the connection
    // is still good.
    EXPECT_EQ(count(*database, "t"), 1);
}

TEST(SQLiteErrorText, StatementsAreCutToTheirFirst120Characters) {
    const std::string accented = "e\xCC\x81";  // e and a combining acute: one character, three bytes
    struct Case {
        const char* name;
        std::string sql;
        std::string shown;
    };
    // Characters are counted as a reader sees them, not as bytes. The last case has 119 letters
    // and two accented ones, 121 characters in 125 bytes, and is cut to 120 characters in 122
    // bytes. Cutting at 120 bytes would have split the first accent.
    const std::vector<Case> cases = {
        {"short", "SELECT 1", "SELECT 1"},
        {"exactly 120", std::string(120, 'a'), std::string(120, 'a')},
        {"121", std::string(121, 'a'), std::string(120, 'a')},
        {"combined characters", std::string(119, 'a') + accented + accented, std::string(119, 'a') + accented},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SQLiteError::prepare("m", c.sql).description(), "Database statement failed (m): " + c.shown);
        EXPECT_EQ(SQLiteError::step("m", c.sql).description(), "Database write failed (m): " + c.shown);
        // Only the description is shortened; the error keeps the full statement.
        EXPECT_EQ(SQLiteError::step("m", c.sql).sql(), c.sql);
    }
    EXPECT_EQ(SQLiteError::open("m").description(), "Could not open the database: m");
    EXPECT_EQ(SQLiteError::bind("m").description(), "Database value could not be stored: m");
}

TEST_F(SQLiteDatabaseTest, QueryMapsRowsInOrderAndPassesTheMappingErrorOn) {
    database->execute("INSERT INTO t (id, v) VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    EXPECT_EQ(database->query("SELECT v FROM t WHERE id >= ? ORDER BY id", {2},
                              [](const SQLRow& row) { return row.string(0); }),
              (std::vector<std::string>{"b", "c"}));
    // An exception from the callback must come through with its own type, not wrapped as a
    // database error, and the count after it shows that the abandoned query does not block the
    // next one.
    EXPECT_THROW(database->query("SELECT v FROM t", {},
                                 [](const SQLRow&) -> int { throw std::runtime_error("mapping failed"); }),
                 std::runtime_error);
    EXPECT_EQ(count(*database, "t"), 3);
}

TEST_F(SQLiteDatabaseTest, ScriptsKeepStatementsBeforeTheFailingOne) {
    // The second statement repeats the key of the first. Outside a transaction each statement
    // stands by itself, so the first row stays, the third is never tried, and the count is 1.
    const std::string script =
        "INSERT INTO t (id) VALUES (1); INSERT INTO t (id) VALUES (1); INSERT INTO t (id) VALUES (2);";
    const auto error = testing::sqliteErrorOf([&] { database->executeScript(script); });
    EXPECT_EQ(error.kind(), SQLiteError::Kind::step);
    // The error carries the whole script, not just the statement that failed.
    EXPECT_EQ(error.sql(), script);
    EXPECT_EQ(error.message(), "UNIQUE constraint failed: t.id");
    EXPECT_EQ(count(*database, "t"), 1);
}

TEST_F(SQLiteDatabaseTest, TransactionsCommitTheirValue) {
    // What the body returns is handed on after the commit; the call below shows that a body
    // returning nothing works as well.
    const auto id = database->transaction([&] {
        database->execute("INSERT INTO t (id, v) VALUES (7, 'x')");
        return database->lastInsertRowID();
    });
    EXPECT_EQ(id, 7);
    database->transaction([&] { database->execute("INSERT INTO t (id) VALUES (8)"); });
    EXPECT_EQ(count(*database, "t"), 2);
}

TEST_F(SQLiteDatabaseTest, AFailingTransactionLeavesNoTrace) {
    struct Case {
        const char* name;
        std::function<void()> body;
    };
    // Both bodies insert a row before they fail, so a count of 0 proves a rollback. SQLite has no
    // nested BEGIN, so the inner transaction throws, and its error passing through the outer body
    // undoes the outer insert too.
    const std::vector<Case> cases = {
        {"failing statement",
         [&] {
             database->execute("INSERT INTO t (id) VALUES (1)");
             database->execute("INSERT INTO t (id) VALUES (1)");
         }},
        {"nested transaction",
         [&] {
             database->execute("INSERT INTO t (id) VALUES (1)");
             database->transaction([&] { database->execute("INSERT INTO t (id) VALUES (2)"); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(database->transaction(c.body), SQLiteError);
        EXPECT_EQ(count(*database, "t"), 0);
    }
}

TEST_F(SQLiteDatabaseTest, TheBodysErrorIsReportedEvenWhenTheRollbackFails) {
    try {
        database->transaction([&] {
            database->execute("INSERT INTO t (id) VALUES (1)");
            // Ends the transaction behind the wrapper's back, so that its own rollback finds
            // nothing to undo and fails. That second failure must not replace the error of the
            // body.
            database->execute("ROLLBACK");
            throw std::logic_error("body failed");
        });
        FAIL();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "body failed");
    }
    EXPECT_EQ(count(*database, "t"), 0);
    // The failed rollback must not leave the wrapper believing that it is still in a transaction.
    database->transaction([&] { database->execute("INSERT INTO t (id) VALUES (1)"); });
    EXPECT_EQ(count(*database, "t"), 1);
}

TEST_F(SQLiteDatabaseTest, AFailingCommitRollsBackAndReportsTheCommit) {
    // A deferred foreign key is checked only at the commit. The body therefore succeeds with a
    // child whose parent 99 does not exist, and COMMIT is the statement that fails.
    database->executeScript(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (parent INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
    const auto error = testing::sqliteErrorOf([&] {
        database->transaction([&] {
            database->execute("INSERT INTO t (id) VALUES (1)");
            database->execute("INSERT INTO child (parent) VALUES (99)");
            return 1;
        });
    });
    EXPECT_EQ(error.description(), "Database write failed (FOREIGN KEY constraint failed): COMMIT");
    // SQLite keeps the transaction open when a commit fails this way, so without a rollback by the
    // wrapper both rows would still be seen here.
    EXPECT_EQ(count(*database, "t"), 0);
    EXPECT_EQ(count(*database, "child"), 0);
}

TEST(SQLiteDatabaseThreads, TransactionsOfSeveralThreadsLoseNothing) {
    testing::TemporaryFolder folder;
    // All threads share this one connection. As a transaction cannot start inside another, the
    // wrapper has to let one finish before the next thread begins.
    SQLiteDatabase database((folder.path() / "threads.sqlite").string());
    database.execute("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, thread INTEGER)");
    constexpr int threads = 8;
    constexpr int rounds = 50;
    std::vector<std::thread> workers;
    std::atomic<int> failures = 0;
    for (int thread = 0; thread < threads; ++thread) {
        workers.emplace_back([&, thread] {
            for (int round = 0; round < rounds; ++round) {
                // An exception that left the thread's function would end the whole program, so
                // failures are counted and checked after the join.
                try {
                    database.transaction([&] {
                        database.execute("INSERT INTO t (thread) VALUES (?)", {thread});
                        database.execute("INSERT INTO t (thread) VALUES (?)", {thread});
                    });
                } catch (const SQLiteError&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures, 0);
    // Two rows for each of 50 rounds in 8 threads make 800; a lost or half-done transaction would
    // change the sum.
    EXPECT_EQ(count(database, "t"), 2 * threads * rounds);
}

TEST(VectorCoding, EncodesRawFloatsAndDecodesOnlyWholeVectors) {
    const std::vector<float> vector = {1.5f, -0.0f};
    const Bytes bytes = VectorCoding::encode(vector);
    ASSERT_EQ(bytes.size(), 8u);
    const auto decoded = VectorCoding::decode(bytes);
    ASSERT_TRUE(decoded);
    // Compared byte by byte, because -0.0 equals 0.0 and an ordinary comparison would miss a lost
    // sign.
    EXPECT_EQ(std::memcmp(decoded->data(), vector.data(), 8), 0);

    EXPECT_TRUE(VectorCoding::encode({}).empty());
    struct Case {
        const char* name;
        std::optional<Bytes> bytes;
        std::optional<std::size_t> floats;
    };
    // A float takes four bytes, so 8 bytes give 2 floats, while 6 and 10 leave a remainder and are
    // refused whole instead of being cut down to the floats that fit.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, std::nullopt}, {"empty", Bytes{}, std::nullopt}, {"six bytes", Bytes(6), std::nullopt},
        {"ten bytes", Bytes(10), std::nullopt}, {"eight bytes", Bytes(8), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = VectorCoding::decode(c.bytes);
        EXPECT_EQ(result ? std::optional(result->size()) : std::nullopt, c.floats);
    }
}

TEST(SQLValue, EqualityAndHashFollowCaseAndPayload) {
    std::hash<SQLValue> hash;
    EXPECT_EQ(SQLValue::blob({1, 2}), SQLValue::blob({1, 2}));
    EXPECT_EQ(hash(SQLValue::blob({1, 2})), hash(SQLValue::blob({1, 2})));
    EXPECT_NE(SQLValue::blob({1, 2}), SQLValue::blob({1, 3}));
    // The case counts as well as the number: integer 1 and real 1 are different values here, and
    // so are empty text and null.
    EXPECT_NE(SQLValue::integer(1), SQLValue::real(1));
    EXPECT_NE(SQLValue::text(""), SQLValue::null());
    EXPECT_EQ(SQLValue::real(0.0), SQLValue::real(-0.0));
    // Zero and negative zero compare equal although their bits differ, so the hash has to treat
    // them as one.
    EXPECT_EQ(hash(SQLValue::real(0.0)), hash(SQLValue::real(-0.0)));
}

}  // namespace quorvel
