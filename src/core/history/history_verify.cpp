/*
 * Recomputes the hash of closed records that carry one and walks each station's chain by place,
 * gathering what does not fit into one ChainBreak per record. CheckChains works on records in
 * memory, in two passes: the first judges each record alone and files the chained ones by place,
 * the second compares neighbours. VerifyFileChain reads the records from a store and hands them to
 * CheckChains, and ChainBreakText makes a line of one break.
 */
#include "core/history/history_verify.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// A hash as stored, shortened for a person; what is no hash is not shown as it is.
std::string shown(const std::optional<std::string>& hash)
{
    if (!hash)
        return "none";
    const bool hex = hash->size() == 64 && hash->find_first_not_of("0123456789abcdef") == std::string::npos;
    return hex ? ShortRecordHash(*hash) : std::string("(not a hash)");
}

std::string place(std::int64_t seq) { return "chain " + std::to_string(seq); }

}  // namespace

std::vector<ChainBreak> CheckChains(const std::vector<ChainedRecord>& records)
{
    std::map<std::pair<std::string, std::int64_t>, ChainBreak> breaks;
    // The entry is made at a record's first finding, so a sound record has none; both passes add
    // to the same entry, and the map's key order becomes the order of the result.
    const auto find = [&](const ChainedRecord& r, ChainFault kind, std::string detail) {
        ChainBreak& b = breaks[{r.station, r.localId}];
        b.station = r.station;
        b.localId = r.localId;
        b.chainSeq = r.chainSeq;
        b.findings.push_back({kind, std::move(detail)});
    };
    // Each station's chained records by place.
    std::map<std::string, std::map<std::int64_t, std::vector<const ChainedRecord*>>> chains;
    for (const ChainedRecord& r : records) {
        if (!r.closed()) {
            // An open record stays out of the second pass even when it has a place, so the place
            // it claims counts as missing for the records after it.
            if (r.chainSeq || r.chainPrev || r.hash)
                find(r, ChainFault::ChainedWhileOpen, "it is open, yet has a place in the chain or a hash");
            continue;
        }
        if (!r.chainSeq || !r.hash) {
            find(r, ChainFault::NotChained, "it is closed without a place in the chain and a hash");
            continue;
        }
        // The record joins the chain even when its hash differs. The next link is compared with
        // the stored hash, so if only record 4's content changed, record 4 gets HashDiffers and
        // record 5 gets nothing.
        const std::string content = RecordHash(r);
        if (content != *r.hash)
            find(r, ChainFault::HashDiffers,
                 "its content does not match its hash " + shown(r.hash) + " (the content's is " +
                     ShortRecordHash(content) + ")");
        chains[r.station][*r.chainSeq].push_back(&r);
    }
    for (const auto& [station, chain] : chains) {
        std::int64_t expected = 1;
        const std::vector<const ChainedRecord*>* before = nullptr;
        for (const auto& [seq, at] : chain) {
            // Each record sharing a place is told of every other one: three at one place get two
            // findings each.
            if (at.size() > 1)
                for (const ChainedRecord* r : at)
                    for (const ChainedRecord* other : at)
                        if (other != r)
                            find(*r, ChainFault::Duplicate,
                                 "record " + std::to_string(other->localId) + " has the same place, " + place(seq));
            // With places 1, 2 and 5, the walk expects 3 on reaching 5, and the finding names
            // chain 3 to 4.
            const bool gap = seq != expected;
            for (const ChainedRecord* r : at) {
                if (gap)
                    find(*r, ChainFault::Gap,
                         expected == seq - 1 ? "the record before it, " + place(expected) + ", is missing"
                                             : "the records before it, " + place(expected) + " to " +
                                                   std::to_string(seq - 1) + ", are missing");
                if (seq == 1) {
                    if (r->chainPrev)
                        find(*r, ChainFault::LinkDiffers,
                             "it is the first in the chain, yet links to " + shown(r->chainPrev));
                } else if (!gap && before && before->size() == 1) {
                    // A link is judged only against a single record at the place just before.
                    // After a gap there is no such hash, and with two records there it is unclear
                    // which one was meant.
                    const ChainedRecord& prev = *before->front();
                    if (r->chainPrev != prev.hash)
                        find(*r, ChainFault::LinkDiffers,
                             "its link " + shown(r->chainPrev) + " is not the hash " + shown(prev.hash) + " of record " +
                                 std::to_string(prev.localId) + ", " + place(seq - 1));
                }
            }
            before = &at;
            // Counting goes on from the place found, so one gap is reported at one place only.
            expected = seq + 1;
        }
    }
    std::vector<ChainBreak> list;
    for (auto& [key, b] : breaks)
        list.push_back(std::move(b));
    return list;
}

HistoryError VerifyFileChain(HistoryStore& store, std::vector<ChainBreak>& breaks, std::int64_t* closed,
                             std::int64_t* open)
{
    // Cleared before anything can fail: after an error the list is empty and the counts are
    // untouched.
    breaks.clear();
    std::vector<ChainedRecord> records;
    if (store.schemaVersion() >= HistoryChainVersion) {
        if (HistoryError e = store.chainedRecords(records))
            return e;
    } else {
        // An older file read as it is: no record is chained yet.
        std::string station;
        if (HistoryError e = store.station(station))
            return e;
        std::vector<HistoryRecord> listed;
        HistoryFilter all;
        all.withWrites = false;
        if (HistoryError e = store.list(all, listed))
            return e;
        for (const HistoryRecord& r : listed) {
            ChainedRecord c;
            c.station = station;
            c.localId = r.id;
            // closed() looks only for a result text, so this is enough to count the record as
            // closed. With no place or hash it becomes NotChained before any hash is computed, so
            // the other columns need no filling.
            if (r.result != HistoryResult::Open)
                c.values.texts["result"] = HistoryResultName(r.result);
            records.push_back(std::move(c));
        }
        std::sort(records.begin(), records.end(),
                  [](const ChainedRecord& a, const ChainedRecord& b) { return a.localId < b.localId; });
    }
    if (closed)
        *closed = std::count_if(records.begin(), records.end(), [](const ChainedRecord& r) { return r.closed(); });
    if (open)
        *open = std::count_if(records.begin(), records.end(), [](const ChainedRecord& r) { return !r.closed(); });
    breaks = CheckChains(records);
    return {};
}

std::string ChainBreakText(const ChainBreak& b)
{
    std::string text = "station " + (b.station.empty() ? std::string("(none)") : b.station) + ": record " +
                       std::to_string(b.localId);
    // A record without a place is named by its id alone.
    if (b.chainSeq)
        text += " (" + place(*b.chainSeq) + ")";
    text += ": ";
    for (std::size_t i = 0; i < b.findings.size(); ++i)
        text += (i ? "; " : "") + b.findings[i].detail;
    return text;
}
