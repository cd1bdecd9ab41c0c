// Whose a station is, on a real PostgreSQL of the test's own: a station bound to the login that
// first pushed it, whatever another login sends (a copied file, SQL of its own, its push's
// lock); the roles of each database; the schema's functions out of a login's reach; the move
// of a station by an administrator; and a server of version 1 brought to this version.
#include "history/server_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

namespace {

std::unique_ptr<HistoryStore> CopyOf(const std::filesystem::path& file, const std::filesystem::path& to)
{
    CopyHistoryFile(file, to);
    auto opened = HistoryStore::open(to);
    EXPECT_TRUE(opened.store) << HistoryMessage(opened.error, to);
    return std::move(opened.store);
}

// An environment variable set for a scope, and unset after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) { put(value); }
    ~ScopedEnv() { put(""); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void put(const char* value)
    {
#ifdef _WIN32
        _putenv_s(name_, value);
#else
        if (*value)
            ::setenv(name_, value, 1);
        else
            ::unsetenv(name_);
#endif
    }
    const char* name_;
};

}  // namespace

// The second login pushes a copy of the first one's file: refused, named, nothing taken.
TEST_F(ServerHistory, AStationPushedByAnotherLoginIsRefused)
{
    auto store = openStore();
    WriteRecord(*store, SomeContext(), 2);
    ExpectPushed(push(*store), 1, 0, 0);
    const std::string station = stationOf(*store);
    const std::string other = otherBench();
    auto copy = CopyOf(file, folder / "copy.sqlite");
    WriteRecord(*copy, SomeContext("ttyUSB7"), 1);

    PushCount sent;
    const ServerError e = pushFault(*copy, sent, other);
    EXPECT_EQ(e.kind, ServerFault::StationOfOtherLogin) << ServerMessage(e, other);
    EXPECT_EQ(e.detail, "station " + station + " belongs to login " + bench);
    EXPECT_NE(ServerMessage(e, other).find("belongs to login " + bench + " on this server"), std::string::npos)
        << ServerMessage(e, other);
    EXPECT_EQ(sent.pushed, 0);
    EXPECT_EQ(sent.already, 0);
    EXPECT_EQ(count("bh35q.records"), "1");
    EXPECT_EQ(server()->value(db, "SELECT login FROM bh35q.stations"), bench);
}

// SQL of its own, as another station's login, or pre-empting another bench: refused by the
// server, which keeps every record as its own login pushed it.
TEST_F(ServerHistory, AnotherLoginsSqlCannotWriteAStationsRecords)
{
    auto store = openStore();
    WriteRecord(*store, SomeContext(), 1);
    std::int64_t open = 0;
    ASSERT_FALSE(store->begin(SomeContext(), FactoryState(), open));
    ExpectPushed(push(*store), 2, 0, 0);
    const std::string station = stationOf(*store);
    const std::string other = otherBench();
    RawConnection as(other);
    ASSERT_TRUE(as.ok());
    const std::string mine = "'" + station + "'";
    const std::string statements[] = {
        // A closed record under the station's next id, and under a new station.
        "INSERT INTO bh35q.records (station, local_id, started, tool, as_found, result) VALUES (" + mine +
            ", 3, 'x', 'cli', '{}', 'done')",
        "INSERT INTO bh35q.stations (id, host) VALUES (gen_random_uuid(), 'mine')",
        // The open record's tag and close, its writes and files.
        "UPDATE bh35q.records SET tag = 'FAKE' WHERE station = " + mine + " AND local_id = 2",
        "UPDATE bh35q.records SET result = 'done', ended = 'x', as_left = '{}' WHERE station = " + mine +
            " AND local_id = 2",
        "INSERT INTO bh35q.writes VALUES (" + mine + ", 2, 1, 'ai1.end', '1', '2', 'written', '2')",
        "INSERT INTO bh35q.files VALUES (" + mine + ", 2, 1, 'fake.json', 'abc')",
        // The push's own function, for the station.
        "SELECT * FROM bh35q.push(" + mine + ", 'h', '[{\"id\": 9, \"started\": \"x\", \"tool\": \"cli\", "
                                              "\"as_found\": \"{}\"}]', '[]', '[]')",
    };
    const char* tables[] = {"bh35q.records", "bh35q.stations", "bh35q.writes", "bh35q.files"};
    std::vector<std::string> before;
    for (const char* table : tables)
        before.push_back(count(table));
    for (const std::string& sql : statements)
        EXPECT_NE(as.run(sql), "") << sql << " was not refused";
    for (std::size_t i = 0; i < std::size(tables); ++i)
        EXPECT_EQ(count(tables[i]), before[i]) << tables[i];
    EXPECT_EQ(server()->value(db, "SELECT tag || ' ' || (result IS NULL) FROM bh35q.records WHERE local_id = 2"),
              "PS3-FT101 true");
    // Nor does it learn which login a station is, or who pushed a record.
    EXPECT_NE(as.run("SELECT login FROM bh35q.stations"), "");
    EXPECT_NE(as.run("SELECT pushed_by FROM bh35q.records"), "");
    // The station's own push goes on as before.
    WriteRecord(*store, SomeContext(), 1);
    ExpectPushed(push(*store), 1, 0, 0);
}

// Another login holding the lock version 1 took, with no end: the push does not wait for it.
// A second push of the same station: told at once that the station is busy.
TEST_F(ServerHistory, APushNeverWaitsWithoutEndForAStationsLock)
{
    auto store = openStore();
    WriteRecord(*store, SomeContext(), 1);
    ExpectPushed(push(*store), 1, 0, 0);
    const std::string station = stationOf(*store);
    RawConnection squatter(otherBench());
    ASSERT_TRUE(squatter.ok());
    ASSERT_EQ(squatter.run("SELECT pg_advisory_lock(hashtext('bh35q push ' || $1))", {station}), "");

    // Bounded here, whatever the program does: a push still waiting after a minute fails.
    const ScopedEnv bounded("PGOPTIONS", "-c statement_timeout=60000");
    WriteRecord(*store, SomeContext(), 1);
    const auto start = std::chrono::steady_clock::now();
    ExpectPushed(push(*store), 1, 0, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // The station's own push, held open in a transaction of another connection.
    RawConnection holder(address);
    ASSERT_TRUE(holder.ok());
    ASSERT_EQ(holder.run("BEGIN"), "");
    ASSERT_EQ(holder.run("SELECT count(*) FROM bh35q.push($1::uuid, 'laptop', '[]', '[]', '[]')", {station}), "");
    WriteRecord(*store, SomeContext(), 1);
    PushCount sent;
    const ServerError busy = pushFault(*store, sent);
    EXPECT_EQ(busy.kind, ServerFault::Busy) << ServerMessage(busy, address);
    EXPECT_EQ(busy.detail, "another push of this station is running");
    EXPECT_EQ(sent.remaining, 1);
    ASSERT_EQ(holder.run("ROLLBACK"), "");
    ExpectPushed(push(*store), 1, 0, 0);
}

// The administrator gives a bench's station to another login: kept with who and when; the new
// login pushes it, the old one no longer does.
TEST_F(ServerHistory, AStationMovedByTheAdministratorIsPushedByItsNewLogin)
{
    auto store = openStore();
    WriteRecord(*store, SomeContext(), 1);
    ExpectPushed(push(*store), 1, 0, 0);
    const std::string station = stationOf(*store);
    const std::string other = otherBench(), otherLogin = bench + "b";
    store.reset();
    auto moved = CopyOf(file, folder / "new-laptop.sqlite");
    WriteRecord(*moved, SomeContext(), 1);

    auto admin = connect(server()->admin(db));
    ASSERT_TRUE(admin);
    std::string id, from;
    // Only to a bench's login of this database.
    EXPECT_EQ(admin->moveStation(station, "nobody_here", id, from).kind, ServerFault::Refused);
    EXPECT_EQ(admin->moveStation("no-such-bench", otherLogin, id, from).kind, ServerFault::NoRecord);
    const std::string host = server()->value(db, "SELECT upper(host) FROM bh35q.stations");
    ASSERT_FALSE(admin->moveStation(host, otherLogin, id, from)) << "by its host, " << host;
    EXPECT_EQ(id, station);
    EXPECT_EQ(from, bench);
    EXPECT_EQ(server()->value(db, "SELECT from_login || ' ' || to_login || ' ' || moved_by || ' ' || "
                                  "(moved_at > now() - interval '1 minute') FROM bh35q.station_moves"),
              bench + " " + otherLogin + " admin true");
    // A bench's login moves nothing.
    auto mine = connect();
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->moveStation(station, bench, id, from).kind, ServerFault::Refused);

    ExpectPushed(push(*moved, {}, other), 1, 0, 0);  // the file notes what it had pushed
    PushCount sent;
    auto original = openStore();
    WriteRecord(*original, SomeContext(), 1);
    EXPECT_EQ(pushFault(*original, sent).kind, ServerFault::StationOfOtherLogin);
    EXPECT_EQ(count("bh35q.records"), "2");
}

// Every function of the schema runs with its search path pinned: a login's own objects
// (on PostgreSQL 14 and older, anyone may create in `public`) never stand in for the catalog's.
TEST_F(ServerHistory, EveryFunctionOfTheSchemaPinsItsSearchPath)
{
    const std::string unpinned = server()->value(
        db, "SELECT string_agg(p.proname, ', ') FROM pg_proc p WHERE p.pronamespace = 'bh35q'::regnamespace "
            "AND NOT EXISTS (SELECT FROM pg_depend d WHERE d.classid = 'pg_proc'::regclass AND d.objid = p.oid "
            "AND d.deptype = 'e') "
            "AND NOT COALESCE(p.proconfig @> ARRAY['search_path=pg_catalog, pg_temp'], false)");
    EXPECT_EQ(unpinned, "");
    EXPECT_NE(server()->value(db, "SELECT count(*) FROM pg_proc WHERE pronamespace = 'bh35q'::regnamespace"), "0");
    // Only the push runs as the schema's owner; a bench calls it and the checks, nothing else.
    EXPECT_EQ(server()->value(db, "SELECT string_agg(proname, ', ') FROM pg_proc "
                                  "WHERE pronamespace = 'bh35q'::regnamespace AND prosecdef"),
              "push");
}

// The roles are the database's own: a bench's login of one database reaches no other on the
// cluster. The reader reads the records, their parts and the chains' heads, and nothing more.
TEST_F(ServerHistory, ARoleOfOneDatabaseReachesNoOther)
{
    const std::string prod = db + "prod";
    ASSERT_EQ(server()->database(prod), "");
    ServerInitReport report;
    ASSERT_FALSE(HistoryServer::init(server()->admin(prod), report));
    EXPECT_EQ(report.benchRole, prod + ServerBenchRoleSuffix);
    EXPECT_EQ(report.readerRole, prod + ServerReaderRoleSuffix);
    auto store = openStore();
    WriteRecord(*store, SomeContext(), 1);
    ExpectPushed(push(*store), 1, 0, 0);
    // The test bench's login against production.
    const HistoryServer::Connected c = HistoryServer::connect(server()->bench(bench, prod));
    EXPECT_EQ(c.error.kind, ServerFault::Refused) << ServerMessage(c.error, "");
    RawConnection test(server()->bench(bench, prod));
    EXPECT_NE(test.run("SELECT * FROM bh35q.push(gen_random_uuid(), 'h', '[]', '[]', '[]')"), "");

    const std::string login = bench + "reader";
    ASSERT_EQ(server()->login(login, "pw-" + login), "");
    ASSERT_EQ(TestPgServer::sql(server()->admin(db), "GRANT " + readerRole() + " TO " + login), "");
    RawConnection reader(server()->bench(login, db));
    ASSERT_TRUE(reader.ok());
    for (const char* readable : {"bh35q.records", "bh35q.writes", "bh35q.files", "bh35q.chain_heads"})
        EXPECT_EQ(reader.run(std::string("SELECT count(*) FROM ") + readable), "") << readable;
    for (const char* closed : {"SELECT count(*) FROM bh35q.stations", "SELECT count(*) FROM bh35q.refusals",
                               "SELECT count(*) FROM bh35q.station_moves", "SELECT pushed_by FROM bh35q.records",
                               "SELECT * FROM bh35q.push(gen_random_uuid(), 'h', '[]', '[]', '[]')",
                               "UPDATE bh35q.records SET tag = 'x'"})
        EXPECT_NE(reader.run(closed), "") << closed;
    // A role of that name that this history did not make is never taken for its own.
    const std::string taken = db + "taken";
    ASSERT_EQ(server()->database(taken), "");
    ASSERT_EQ(TestPgServer::sql(server()->admin("postgres"), "CREATE ROLE " + taken + ServerReaderRoleSuffix), "");
    const ServerError refused = HistoryServer::init(server()->admin(taken), report);
    EXPECT_EQ(refused.kind, ServerFault::Refused);
    EXPECT_NE(refused.detail.find("is not this history's"), std::string::npos) << refused.detail;
    EXPECT_EQ(server()->value(taken, "SELECT count(*) FROM pg_namespace WHERE nspname = 'bh35q'"), "0");
}

namespace {

// Version 1's privileges, as its `server init` gave them, and its push of a batch, as a
// bench's login ran it: a server of version 1, with records in it, as a site has one.
const char* const VersionOnePrivileges = R"sql(
DO $$ BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'bh35q_station') THEN
        CREATE ROLE bh35q_station NOLOGIN;
    END IF;
END $$;
REVOKE ALL ON SCHEMA bh35q FROM PUBLIC;
REVOKE ALL ON ALL TABLES IN SCHEMA bh35q FROM PUBLIC, bh35q_station;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA bh35q FROM PUBLIC;
GRANT USAGE ON SCHEMA bh35q TO bh35q_station;
GRANT SELECT ON bh35q.about TO bh35q_station;
GRANT SELECT, INSERT ON bh35q.writes, bh35q.files TO bh35q_station;
GRANT SELECT, INSERT (id, host) ON bh35q.stations TO bh35q_station;
GRANT SELECT ON bh35q.records TO bh35q_station;
GRANT INSERT (station, local_id, started, ended, tool, command, version, operator, host, port, usb, location,
              unit_type, firmware, channel2, temperature, file, file_sha256, tag, as_found, as_left, result, error)
    ON bh35q.records TO bh35q_station;
GRANT UPDATE (host, last_push) ON bh35q.stations TO bh35q_station;
GRANT UPDATE (tag, ended, as_left, result, error) ON bh35q.records TO bh35q_station;
)sql";

// Each statement with the station ($1) and one of the batch's JSON arrays ($2).
const char* const VersionOnePush[] = {
    "INSERT INTO bh35q.stations (id, host) VALUES ($1, 'laptop' || left($2, 0))",
    "INSERT INTO bh35q.records (station, local_id, started, ended, tool, command, version, operator, host, port, usb, "
    "location, unit_type, firmware, channel2, temperature, file, file_sha256, tag, as_found, as_left, result, error) "
    "SELECT $1, x.id, x.started, x.ended, x.tool, x.command, x.version, x.operator, x.host, x.port, x.usb, x.location, "
    "x.unit_type, x.firmware, x.channel2, x.temperature, x.file, x.file_sha256, x.tag, x.as_found, x.as_left, x.result, "
    "x.error FROM json_to_recordset($2::json) AS x(id bigint, started text, ended text, tool text, command text, "
    "version text, operator text, host text, port text, usb text, location text, unit_type integer, firmware text, "
    "channel2 text, temperature integer, file text, file_sha256 text, tag text, as_found text, as_left text, "
    "result text, error text)",
    "INSERT INTO bh35q.writes (station, local_id, seq, key, from_value, to_value, outcome, read_back) SELECT $1, "
    "record_id, seq, key, from_value, to_value, outcome, read_back FROM json_to_recordset($2::json) AS x(record_id "
    "bigint, seq integer, key text, from_value text, to_value text, outcome text, read_back text)",
    "INSERT INTO bh35q.files (station, local_id, seq, name, sha256) SELECT $1, record_id, seq, name, sha256 FROM "
    "json_to_recordset($2::json) AS x(record_id bigint, seq integer, name text, sha256 text)",
};

}  // namespace

// A server of version 1 with a bench's records: `server init` brings it to this version in
// one transaction (a failing one changes nothing), binds the station to the login that pushed
// it, grants that login the database's bench role, and the bench's next push takes the chain
// up where its records pushed before the chain end.
TEST_F(ServerHistory, AVersionOneServerIsBroughtToThisVersionInOneTransaction)
{
    const std::string old = db + "v1";
    ASSERT_EQ(server()->database(old), "");
    ASSERT_EQ(TestPgServer::sql(server()->admin(old), ServerMigrations()[0]), "");
    ASSERT_EQ(TestPgServer::sql(server()->admin(old), VersionOnePrivileges), "");
    ASSERT_EQ(TestPgServer::sql(server()->admin(old), "GRANT bh35q_station TO " + bench), "");
    auto store = openStore();
    WriteRecord(*store, SomeContext(), 2);
    WriteRecord(*store, SomeContext("ttyUSB1"), 1);
    std::int64_t open = 0;
    ASSERT_FALSE(store->begin(SomeContext("ttyUSB2"), FactoryState(), open));
    ASSERT_FALSE(store->addFile(open, {"pump4.json", "abc"}));
    HistoryPushBatch batch;
    ASSERT_FALSE(store->pushBatch("version-one", 0, 100, batch));
    ASSERT_EQ(batch.states.size(), 3u);
    RawConnection v1(server()->bench(bench, old));
    ASSERT_TRUE(v1.ok());
    ASSERT_EQ(v1.run("BEGIN"), "");
    const std::string* rows[] = {&batch.records, &batch.records, &batch.writes, &batch.files};
    for (std::size_t i = 0; i < std::size(VersionOnePush); ++i)
        ASSERT_EQ(v1.run(VersionOnePush[i], {stationOf(*store), *rows[i]}), "") << VersionOnePush[i];
    ASSERT_EQ(v1.run("COMMIT"), "");
    const std::string pushedAt = server()->value(old, "SELECT string_agg(pushed_at::text, ' ' ORDER BY local_id) "
                                                      "FROM bh35q.records");

    // A role of this database's name that is not the history's: the whole init is undone.
    const std::string squatted = old + ServerBenchRoleSuffix;
    ASSERT_EQ(TestPgServer::sql(server()->admin("postgres"), "CREATE ROLE " + squatted), "");
    ServerInitReport report;
    EXPECT_EQ(HistoryServer::init(server()->admin(old), report).kind, ServerFault::Refused);
    EXPECT_EQ(server()->value(old, "SELECT version FROM bh35q.about"), "1");
    EXPECT_EQ(server()->value(old, "SELECT count(*) FROM pg_attribute WHERE attrelid = 'bh35q.records'::regclass "
                                   "AND attname IN ('pushed_at', 'received', 'hash')"),
              "1");
    EXPECT_EQ(server()->value(old, "SELECT has_any_column_privilege('bh35q_station', 'bh35q.records', 'INSERT')"), "t");
    ASSERT_EQ(TestPgServer::sql(server()->admin("postgres"), "DROP ROLE " + squatted), "");

    ASSERT_FALSE(HistoryServer::init(server()->admin(old), report));
    EXPECT_EQ(report.versionBefore, 1);
    EXPECT_EQ(report.stationsBound, 1);
    EXPECT_EQ(report.granted, std::vector<std::string>{bench});
    EXPECT_EQ(server()->value(old, "SELECT version FROM bh35q.about"), std::to_string(ServerSchemaVersion));
    EXPECT_EQ(server()->value(old, "SELECT string_agg(received::text, ' ' ORDER BY local_id) FROM bh35q.records"),
              pushedAt);
    EXPECT_EQ(server()->value(old, "SELECT login FROM bh35q.stations"), bench);
    EXPECT_EQ(server()->value(old, "SELECT has_any_column_privilege('bh35q_station', 'bh35q.records', 'INSERT') OR "
                                   "has_any_column_privilege('bh35q_station', 'bh35q.records', 'SELECT')"),
              "f");
    EXPECT_EQ(server()->value(old, "SELECT pg_has_role('" + bench + "', '" + old + ServerBenchRoleSuffix +
                                       "', 'MEMBER')"),
              "t");

    // The bench pushes on: its records pushed before are there, the open one closes and takes
    // the chain up, the next follows it.
    ASSERT_FALSE(store->close(open, FactoryState(), HistoryResult::Done));
    WriteRecord(*store, SomeContext("ttyUSB3"), 1);
    ExpectPushed(push(*store, {}, server()->bench(bench, old)), 2, 2, 0);
    HistoryServer::Connected c = HistoryServer::connect(server()->bench(bench, old));
    ASSERT_TRUE(c.server);
    std::vector<std::string> found;
    std::int64_t checked = 0;
    ASSERT_FALSE(c.server->verify({}, [&](const ServerChainBreak& b) { found.push_back(b.what); }, checked));
    EXPECT_EQ(found, std::vector<std::string>{});
    EXPECT_EQ(checked, 2);
    EXPECT_EQ(server()->value(old, "SELECT anchor || ' ' || seq FROM bh35q.chain_heads"), "3 4");
}

// A history of this version made before the search kept its folded texts and indexes: a
// listing by text says the server wants its init; init adds them in its transaction, each
// said, and finds them there the next time. Where pg_trgm cannot be made, init makes the
// rest and says why the search has no index; a later init makes it. Texts folded by another
// table of letters are folded anew.
TEST_F(ServerHistory, ServerInitAddsTheSearchsTextsAndIndexesToAHistoryMadeBefore)
{
    auto store = openStore();
    WriteRecord(*store, SomeContext("ttyUSB0", "ČERPADLO 7"), 1);
    ExpectPushed(push(*store), 1, 0, 0);
    const std::string admin = server()->admin(db);
    // As init left it before, and an object of pg_trgm's in the way of the extension.
    ASSERT_EQ(TestPgServer::sql(admin, "DROP INDEX bh35q.records_tag_received; "
                                       "CREATE INDEX records_tag ON bh35q.records (tag); "
                                       "ALTER TABLE bh35q.records DROP COLUMN search; "
                                       "ALTER TABLE bh35q.files DROP COLUMN search; DROP EXTENSION pg_trgm; "
                                       "CREATE FUNCTION bh35q.show_trgm(text) RETURNS text[] LANGUAGE sql "
                                       "AS 'SELECT NULL::text[]'"),
              "");
    const HistoryFilter search = Filter([](HistoryFilter& f) { f.text = "čerpadlo"; });
    std::vector<HistoryRecord> found;
    EXPECT_EQ(connect()->list(search, {}, found).kind, ServerFault::OlderSchema);

    const std::string texts = "the records' texts folded for the search", names = "the files' names folded for the search";
    const std::string recordIndex = "the search's index of the records' texts (pg_trgm)",
                      fileIndex = "the search's index of the files' names (pg_trgm)";
    ServerInitReport report;
    ASSERT_FALSE(HistoryServer::init(admin, report));
    EXPECT_EQ(report.added,
              (std::vector<std::string>{texts, names, "the index of each tag's records by the time received"}));
    EXPECT_FALSE(report.searchIndexed);
    EXPECT_NE(report.searchIndexFault.find("show_trgm"), std::string::npos) << report.searchIndexFault;
    ASSERT_FALSE(connect()->list(search, {}, found));
    EXPECT_EQ(found.size(), 1u);

    ASSERT_EQ(TestPgServer::sql(admin, "DROP FUNCTION bh35q.show_trgm(text)"), "");
    ASSERT_FALSE(HistoryServer::init(admin, report));
    EXPECT_EQ(report.added, (std::vector<std::string>{recordIndex, fileIndex}));
    EXPECT_TRUE(report.searchIndexed);
    ASSERT_FALSE(HistoryServer::init(admin, report));
    EXPECT_EQ(report.added, std::vector<std::string>{});
    EXPECT_TRUE(report.searchIndexed);

    ASSERT_EQ(TestPgServer::sql(admin, "COMMENT ON COLUMN bh35q.records.search IS 'folded by another table'"), "");
    ASSERT_FALSE(HistoryServer::init(admin, report));
    EXPECT_EQ(report.added, (std::vector<std::string>{texts, recordIndex}));
    ASSERT_FALSE(connect()->list(search, {}, found));
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(server()->value(db, "SELECT count(*) FROM pg_indexes WHERE schemaname = 'bh35q' AND indexname IN "
                                  "('records_search', 'files_search', 'records_tag_received', 'records_tag')"),
              "3");
}
