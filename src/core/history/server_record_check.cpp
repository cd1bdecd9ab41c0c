/*
 * Holds the SQL that counts each station's records and judges one record's links in its chain, and
 * turns the fault names that SQL returns into enum values. server_schema.cpp appends this text to
 * its own definitions and privileges, fills the marks and runs the whole in init's transaction.
 * That order matters: the privileges first revoke everything from the bench and reader roles, so
 * the grants ending this text must come after them.
 */
#include "core/history/server_record_check.h"

#include <optional>
#include <string_view>

// record_chain joins the record to the places just below and above it and to the chain's head,
// then tests each fault separately, so one record can give several rows. With head 7, a record at
// place 5 whose neighbour 6 is absent gives missing-after with place 6. The record at the anchor
// needs none before it. An open record's null chain_seq leaves only the first test true.
// Neighbours come from the records table alone, so a place held only by a refusal counts as
// missing here, while verify reports it as refused.
const char* const ServerRecordCheckSql = R"sql(
-- Each statement's records counted to their stations; the table is the schema's
-- (version 2), the function made anew here with the others.
CREATE OR REPLACE FUNCTION bh35q.count_records() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $fn$
BEGIN
    INSERT INTO bh35q.station_counts AS c (station, records)
    SELECT a.station, count(*) FROM added a GROUP BY a.station
    ON CONFLICT (station) DO UPDATE SET records = c.records + EXCLUDED.records;
    RETURN NULL;
END $fn$;
CREATE OR REPLACE FUNCTION bh35q.record_chain(p_station uuid, p_local_id bigint)
RETURNS TABLE (kind text, place bigint)
LANGUAGE sql STABLE
SET search_path = pg_catalog, pg_temp AS $fn$
WITH me AS (
    SELECT r.station, r.chain_seq, r.chain_prev, r.hash, r.result, @STORED_HASH@ AS computed
    FROM bh35q.records r WHERE r.station = p_station AND r.local_id = p_local_id
), around AS (
    SELECT me.*, b.hash AS before_hash, a.chain_prev AS after_prev, a.chain_seq AS after_seq,
           h.seq AS head_seq, h.hash AS head_hash, COALESCE(h.anchor, 1) AS anchor
    FROM me
    LEFT JOIN bh35q.records b ON b.station = me.station AND b.chain_seq = me.chain_seq - 1
    LEFT JOIN bh35q.records a ON a.station = me.station AND a.chain_seq = me.chain_seq + 1
    LEFT JOIN bh35q.chain_heads h ON h.station = me.station
)
SELECT f.kind, f.place
FROM around x
CROSS JOIN LATERAL (VALUES
    (1, CASE WHEN x.chain_seq IS NULL THEN 'open' END, NULL::bigint),
    (2, CASE WHEN x.chain_seq IS NOT NULL AND x.computed IS DISTINCT FROM x.hash THEN 'content' END, x.chain_seq),
    (3, CASE WHEN x.chain_seq = 1 AND x.chain_prev IS NOT NULL THEN 'first' END, x.chain_seq),
    (4, CASE WHEN x.chain_seq > x.anchor AND x.before_hash IS NULL THEN 'missing-before' END, x.chain_seq - 1),
    (5, CASE WHEN x.chain_seq > x.anchor AND x.before_hash IS NOT NULL AND x.before_hash IS DISTINCT FROM x.chain_prev
             THEN 'not-following' END, x.chain_seq - 1),
    (6, CASE WHEN x.after_seq IS NOT NULL AND x.after_prev IS DISTINCT FROM x.hash THEN 'not-followed' END, x.after_seq),
    (7, CASE WHEN x.chain_seq IS NOT NULL AND x.after_seq IS NULL AND x.head_seq > x.chain_seq THEN 'missing-after' END,
        x.chain_seq + 1),
    (8, CASE WHEN x.chain_seq IS NOT NULL AND x.head_seq = x.chain_seq AND x.head_hash IS DISTINCT FROM x.hash
             THEN 'head' END, x.chain_seq)
) AS f(n, kind, place)
WHERE f.kind IS NOT NULL
ORDER BY f.n
$fn$;
-- The hash the server's record would have at a place of its station's chain, after a given
-- hash: the database's owner's, to rebuild a chain by hand (make bench fills one so).
CREATE OR REPLACE FUNCTION bh35q.record_hash_at(p_station uuid, p_local_id bigint, p_seq bigint, p_prev text)
RETURNS text
LANGUAGE sql STABLE
SET search_path = pg_catalog, pg_temp AS $fn$
SELECT @THERE_AT_FILE_HASH@
FROM bh35q.records t, (SELECT p_seq AS chain_seq, p_prev AS chain_prev) x
WHERE t.station = p_station AND t.local_id = p_local_id
$fn$;
DO $do$ BEGIN
    EXECUTE format('GRANT SELECT ON bh35q.station_counts TO %I, %I',
                   current_database() || '@READER_SUFFIX@', current_database() || '@BENCH_SUFFIX@');
    EXECUTE format('GRANT EXECUTE ON FUNCTION bh35q.record_chain(uuid, bigint) TO %I, %I',
                   current_database() || '@READER_SUFFIX@', current_database() || '@BENCH_SUFFIX@');
END $do$;
)sql";

// The match is exact and case-sensitive, so an empty name gives none.
std::optional<RecordChainFault> RecordChainFaultNamed(std::string_view name)
{
    // These strings must equal the kinds in record_chain's VALUES list: a kind added there without
    // a pair here would come back as none, the same as an unknown name.
    static constexpr std::pair<std::string_view, RecordChainFault> Names[] = {
        {"content", RecordChainFault::Content},
        {"first", RecordChainFault::First},
        {"missing-before", RecordChainFault::MissingBefore},
        {"not-following", RecordChainFault::NotFollowing},
        {"not-followed", RecordChainFault::NotFollowed},
        {"missing-after", RecordChainFault::MissingAfter},
        {"head", RecordChainFault::Head},
        {"open", RecordChainFault::Open},
    };
    for (const auto& [n, fault] : Names)
        if (n == name)
            return fault;
    return std::nullopt;
}
