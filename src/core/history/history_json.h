#pragma once
// A record as JSON, with the keys `bh35q-cli history --json` gives and the window exports:
// id, started, ended, tool, command, operator, host, version, port, usb, location, type,
// firmware, channel2, temperature, tag, file, file_sha256, result, error, as_found, as_left
// (objects keyed like a configuration file, every key present, null when not known) and
// writes ({"key", "from", "to", "outcome", "read_back"}) and files ({"name", "sha256"}), then
// the record's chain_seq, chain_prev and hash in full (null while open, or not kept).
// Texts not known are null. What a newer version wrote and this one cannot read (a key, a
// choice, an outcome) is given as stored, in its place among the others.

#include "core/history/history_store.h"

#include <nlohmann/json.hpp>

nlohmann::ordered_json HistoryRecordJson(const HistoryRecord& record);

// A value as a configuration file writes it: an enumerated word by name (by number when
// outside its set), a begin/end value as its number; null when not known.
nlohmann::ordered_json HistoryValueJson(const TParam& param, std::optional<std::int32_t> value);
// The same as text: "4-20mA", "-250"; empty when not known.
std::string HistoryValueText(const TParam& param, std::optional<std::int32_t> value);
// A record's writes in the order made: each one either read by this version (`known`) or
// kept as stored (`other`).
struct HistoryWriteEntry {
    const HistoryWrite* known = nullptr;
    const HistoryOtherWrite* other = nullptr;
};
std::vector<HistoryWriteEntry> HistoryWritesInOrder(const HistoryRecord& record);

// A state's value of one word, when it holds that word.
std::optional<std::int32_t> HistoryStateValue(const PartialConfig& state, const TParam& param);
