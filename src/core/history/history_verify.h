#pragma once
// Checking a station's chain: that each closed record still says what it said when it was
// closed (its hash is that of its content), links to the record before it, and that no
// place in the chain is missing or taken twice.

#include "core/history/history_store.h"
#include "core/history/record_hash.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class ChainFault {
    HashDiffers,      // its content is not what its hash was made of: changed since it closed
    NotChained,       // closed without a place in the chain or a hash
    LinkDiffers,      // its link is not the hash of the record before it
    Gap,              // the place before it is missing: a record was removed
    Duplicate,        // another record has the same place
    ChainedWhileOpen, // open, yet with a place or a hash
};

struct ChainFinding {
    ChainFault kind = ChainFault::HashDiffers;
    std::string detail;  // what differs, for a person: places, ids, hashes shortened
    bool operator==(const ChainFinding&) const = default;
};

// One broken record, with everything found wrong with it.
struct ChainBreak {
    std::string station;
    std::int64_t localId = 0;
    std::optional<std::int64_t> chainSeq;
    std::vector<ChainFinding> findings;
};

// The breaks of the records' chains (each station's apart), by station and id. The records
// as ChainedRecord holds them, with their hashes as stored: from a history file, or rows a
// server gives.
std::vector<ChainBreak> CheckChains(const std::vector<ChainedRecord>& records);

// The file's chain. `closed` counts the closed records checked; `open` those not closed yet.
// A file older than the chain (HistoryChainVersion) has none: every closed record is then a
// NotChained break.
HistoryError VerifyFileChain(HistoryStore& store, std::vector<ChainBreak>& breaks, std::int64_t* closed = nullptr,
                             std::int64_t* open = nullptr);

// One line for a person: "station 6f1c…: record 7 (chain 4): its content does not match its
// hash 3f2a9c0e5d1b7a48…; ...".
std::string ChainBreakText(const ChainBreak& broken);
