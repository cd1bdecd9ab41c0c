#pragma once
// What the web view asks of the history server beyond the records themselves: one record's
// place in its station's chain, checked by the server (a record's page), and the count of
// each station's records (bh35q.station_counts, kept by a trigger: the whole history's
// count without reading every record). Made by each `server init` with the other functions
// (server_schema.cpp fills its @MARKS@), and granted to the database's readers and benches.
//
//   bh35q.record_chain(station uuid, local_id bigint) -> rows (kind text, place bigint)
//
// No row for a record whose content gives its hash and that is linked both ways; otherwise a
// row for each fault, `place` the place in the chain it concerns:
//   content        its content on the server does not give its hash
//   first          it is the first of its chain and names a record before it
//   missing-before the record before it (place) is not on the server
//   not-following  it does not follow the record before it (place)
//   not-followed   the record after it (place) does not follow it
//   missing-after  the chain's head is past it, and the record after it (place) is not there
//   head           it ends its station's chain, and the server took another hash there
// It reads only what a reader may read (no refusals): it runs with the caller's rights. A
// record the server holds open (no place in a chain) gives one row: kind "open".
//
//   bh35q.record_hash_at(station uuid, local_id bigint, seq bigint, prev text) -> text
//
// The hash the record would have at place `seq` after the hash `prev`: the owner's alone, to
// rebuild or check a chain by hand.

#include <optional>
#include <string_view>

// The SQL, with the marks of server_schema.cpp's definitions.
extern const char* const ServerRecordCheckSql;

// The kinds above, as the function names them.
enum class RecordChainFault { Content, First, MissingBefore, NotFollowing, NotFollowed, MissingAfter, Head, Open };
// "content" -> Content...; none for a name this version does not know.
std::optional<RecordChainFault> RecordChainFaultNamed(std::string_view name);
