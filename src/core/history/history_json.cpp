/*
 * Builds the JSON form of a history record and the value helpers that the CSV form shares. Values
 * this version understands go through their parameter's definition, and the rest are passed on
 * from their stored text. Both kinds of write are merged into one sequence, which the JSON and the
 * CSV then walk. Keys come out in the order they are assigned, because the JSON type is the
 * ordered one.
 */
#include "core/history/history_json.h"

using Json = nlohmann::ordered_json;

namespace {
Json textOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }
Json numberOrNull(std::optional<int> n) { return n ? Json(*n) : Json(nullptr); }

// A value as stored: a number when it is one, else its text; null when empty.
Json storedJson(const std::string& text)
{
    if (text.empty())
        return nullptr;
    // With exceptions off, text that does not parse gives a discarded value, which is not a
    // number. So "42" becomes 42, while "4-20mA" and "true" stay text.
    const Json number = Json::parse(text, nullptr, false);
    return number.is_number() ? number : Json(text);
}

Json stateJson(const PartialConfig& state, const std::vector<HistoryOtherValue>& other)
{
    Json object = Json::object();
    // Walks the full parameter list rather than the state, so a parameter the state lacks still
    // gets its key, with null.
    for (const TParam* p : ReadingOrder())
        object[p->key] = HistoryValueJson(*p, HistoryStateValue(state, *p));
    for (const HistoryOtherValue& v : other)
        object[v.key.empty() ? std::string("(unread)") : v.key] = storedJson(v.value);
    return object;
}
}  // namespace

std::optional<std::int32_t> HistoryStateValue(const PartialConfig& state, const TParam& param)
{
    // Parameters are matched by address, not by key: pass the same TParam object the state refers
    // to, not a copy.
    for (const ConfigSetting& s : state)
        if (s.param == &param)
            return s.value;
    return std::nullopt;
}

Json HistoryValueJson(const TParam& param, std::optional<std::int32_t> value)
{
    if (!value)
        return nullptr;
    if (const TChoice* c = param.choiceFor(*value))
        return c->name;
    return *value;
}

std::string HistoryValueText(const TParam& param, std::optional<std::int32_t> value)
{
    return value ? ValueText(param, *value) : std::string();
}

Json HistoryRecordJson(const HistoryRecord& r)
{
    const HistoryContext& c = r.context;
    Json j;
    j["id"] = r.id;
    // Unlike the other texts, station and received are left out when empty rather than written as
    // null.
    if (!r.station.empty())
        j["station"] = r.station;
    j["started"] = textOrNull(r.started);
    j["ended"] = textOrNull(r.ended);
    if (!r.received.empty())
        j["received"] = r.received;
    j["tool"] = textOrNull(c.tool);
    j["command"] = textOrNull(c.command);
    j["operator"] = textOrNull(c.operatorName);
    j["host"] = textOrNull(c.host);
    j["version"] = textOrNull(c.version);
    j["port"] = textOrNull(c.port);
    j["usb"] = textOrNull(c.usb);
    j["location"] = textOrNull(c.location);
    j["type"] = numberOrNull(c.unitType);
    j["firmware"] = textOrNull(c.firmware);
    j["channel2"] = textOrNull(c.channel2);
    j["temperature"] = numberOrNull(c.temperature);
    j["tag"] = textOrNull(c.tag);
    j["file"] = textOrNull(c.file);
    j["file_sha256"] = textOrNull(c.fileSha256);
    j["result"] = HistoryResultName(r.result);
    j["error"] = textOrNull(r.error);
    j["as_found"] = stateJson(r.asFound, r.asFoundOther);
    // An open record has no final state yet, so the whole object is null instead of an object full
    // of nulls.
    j["as_left"] = r.result == HistoryResult::Open ? Json(nullptr) : stateJson(r.asLeft, r.asLeftOther);
    Json writes = Json::array();
    for (const HistoryWriteEntry& entry : HistoryWritesInOrder(r)) {
        if (const HistoryWrite* w = entry.known)
            writes.push_back({{"key", w->param->key},
                              {"from", HistoryValueJson(*w->param, w->from)},
                              {"to", HistoryValueJson(*w->param, w->to)},
                              {"outcome", HistoryOutcomeName(w->outcome)},
                              {"read_back", HistoryValueJson(*w->param, w->readBack)}});
        else if (const HistoryOtherWrite* o = entry.other)
            writes.push_back({{"key", o->key},
                              {"from", storedJson(o->from)},
                              {"to", storedJson(o->to)},
                              {"outcome", o->outcome},
                              {"read_back", storedJson(o->readBack)}});
    }
    j["writes"] = std::move(writes);
    Json files = Json::array();
    for (const HistoryFile& f : r.files)
        files.push_back({{"name", f.name}, {"sha256", textOrNull(f.sha256)}});
    j["files"] = std::move(files);
    // Tested for presence, so a sequence number of 0 is written as 0 and not as null.
    j["chain_seq"] = r.chainSeq ? Json(*r.chainSeq) : Json(nullptr);
    j["chain_prev"] = textOrNull(r.chainPrev);
    j["hash"] = textOrNull(r.hash);
    return j;
}

// The entries point into the record, so it must outlive them and its write lists must not change
// meanwhile. Each entry has exactly one of its two pointers set.
std::vector<HistoryWriteEntry> HistoryWritesInOrder(const HistoryRecord& r)
{
    std::vector<HistoryWriteEntry> entries;
    std::size_t known = 0, other = 0;
    while (known < r.writes.size() || other < r.otherWrites.size()) {
        // A write kept as stored goes in once its seq is no greater than the next position,
        // counted from 1, or once the known writes run out. With known writes A and B and a stored
        // one of seq 2: 2 <= 1 fails, so A goes first; then 2 <= 2 holds and the stored one
        // follows; B comes last.
        const bool otherNext = other < r.otherWrites.size() &&
                               (known == r.writes.size() || r.otherWrites[other].seq <= int(entries.size()) + 1);
        if (otherNext)
            entries.push_back({nullptr, &r.otherWrites[other++]});
        else if (r.writes[known].param)
            entries.push_back({&r.writes[known++], nullptr});
        else
            ++known;
    }
    return entries;
}
