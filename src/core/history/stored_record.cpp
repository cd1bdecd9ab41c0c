#include "core/history/stored_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

using Json = nlohmann::ordered_json;

namespace {

// The value a text names; nothing when the text is empty or names no value of the word (a
// choice of a newer version). `readable` tells the two apart.
std::optional<std::int32_t> valueOf(const TParam& p, const std::string& text, bool& readable)
{
    readable = true;
    if (text.empty())
        return std::nullopt;
    if (const TChoice* c = p.choiceNamed(text))
        return c->value;
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        readable = false;
        return std::nullopt;
    }
    return value;
}

std::optional<HistoryOutcome> outcomeOf(const std::string& text)
{
    if (text == "written")
        return HistoryOutcome::Written;
    if (text == "failed")
        return HistoryOutcome::Failed;
    if (text == "read-back-differs")
        return HistoryOutcome::ReadBackDiffers;
    return std::nullopt;
}

}  // namespace

namespace {

// The names of the record's columns of the content (chain false) or the chain, joined at
// compile time: StoredRecordColumns is constant when other files' statics read it.
template <bool Chain>
constexpr std::size_t joinedSize()
{
    std::size_t size = 0;
    for (const StoredColumn& c : RecordTableColumns)
        if (c.chain == Chain)
            size += (size ? 2 : 0) + std::char_traits<char>::length(c.name);
    return size + 1;
}
template <bool Chain>
constexpr std::array<char, joinedSize<Chain>()> joinedNames()
{
    std::array<char, joinedSize<Chain>()> text{};
    std::size_t at = 0;
    for (const StoredColumn& c : RecordTableColumns) {
        if (c.chain != Chain)
            continue;
        if (at) {
            text[at++] = ',';
            text[at++] = ' ';
        }
        for (const char* p = c.name; *p; ++p)
            text[at++] = *p;
    }
    return text;
}
constexpr auto ContentNames = joinedNames<false>();
constexpr auto ChainNames = joinedNames<true>();

}  // namespace

const char* const StoredRecordColumns = ContentNames.data();
const char* const StoredChainColumns = ChainNames.data();

std::string StoredColumnList(std::span<const StoredColumn> columns)
{
    std::string list;
    for (const StoredColumn& c : columns)
        list += (list.empty() ? "" : ", ") + std::string(c.name);
    return list;
}

HistoryRecord StoredRecordOf(const StoredRow& s)
{
    HistoryRecord r;
    r.id = s.integer(RecordColumnIndex("id")).value_or(0);
    r.started = s.text(RecordColumnIndex("started"));
    r.ended = s.text(RecordColumnIndex("ended"));
    HistoryContext& c = r.context;
    c.tool = s.text(RecordColumnIndex("tool"));
    c.command = s.text(RecordColumnIndex("command"));
    c.version = s.text(RecordColumnIndex("version"));
    c.operatorName = s.text(RecordColumnIndex("operator"));
    c.host = s.text(RecordColumnIndex("host"));
    c.port = s.text(RecordColumnIndex("port"));
    c.usb = s.text(RecordColumnIndex("usb"));
    c.location = s.text(RecordColumnIndex("location"));
    if (auto v = s.integer(RecordColumnIndex("unit_type")))
        c.unitType = int(*v);
    c.firmware = s.text(RecordColumnIndex("firmware"));
    c.channel2 = s.text(RecordColumnIndex("channel2"));
    if (auto v = s.integer(RecordColumnIndex("temperature")))
        c.temperature = int(*v);
    c.file = s.text(RecordColumnIndex("file"));
    c.fileSha256 = s.text(RecordColumnIndex("file_sha256"));
    c.tag = s.text(RecordColumnIndex("tag"));
    r.asFound = StoredStateOf(s.text(RecordColumnIndex("as_found")), r.asFoundOther);
    r.asLeft = StoredStateOf(s.text(RecordColumnIndex("as_left")), r.asLeftOther);
    r.result = StoredResultOf(s.text(RecordColumnIndex("result")));
    r.error = s.text(RecordColumnIndex("error"));
    return r;
}

void ReadStoredChain(const StoredRow& s, HistoryRecord& r)
{
    r.chainSeq = s.integer(RecordColumnIndex("chain_seq"));
    r.chainPrev = s.text(RecordColumnIndex("chain_prev"));
    r.hash = s.text(RecordColumnIndex("hash"));
}

std::string StoredStateText(const PartialConfig& state)
{
    Json object = Json::object();
    for (const TParam* p : ReadingOrder())
        for (const ConfigSetting& s : state)
            if (s.param == p) {
                if (const TChoice* c = p->choiceFor(s.value))
                    object[p->key] = c->name;
                else
                    object[p->key] = s.value;
            }
    return object.dump();
}

PartialConfig StoredStateOf(const std::string& text, std::vector<HistoryOtherValue>& other)
{
    PartialConfig state;
    if (text.empty())
        return state;
    const Json object = Json::parse(text, nullptr, false);
    if (!object.is_object()) {
        other.push_back({"", text});
        return state;
    }
    for (const TParam& p : ParamMap()) {
        const auto it = object.find(p.key);
        if (it == object.end())
            continue;
        if (it->is_string()) {
            if (const TChoice* c = p.choiceNamed(it->get<std::string>()))
                state.push_back({&p, c->value});
        } else if (it->is_number_integer()) {
            state.push_back({&p, it->get<std::int32_t>()});
        }
    }
    for (const auto& [key, value] : object.items()) {
        const TParam* p = ParamForKey(key);
        const bool read = p && std::any_of(state.begin(), state.end(), [p](const ConfigSetting& s) { return s.param == p; });
        if (!read)
            other.push_back({key, value.is_string() ? value.get<std::string>() : value.dump()});
    }
    return state;
}

HistoryResult StoredResultOf(const std::string& text)
{
    if (text == "done")
        return HistoryResult::Done;
    if (text == "failed")
        return HistoryResult::Failed;
    if (text == "read-back-differs")
        return HistoryResult::ReadBackDiffers;
    return HistoryResult::Open;
}

void AddStoredWrite(HistoryRecord& r, const StoredWrite& s)
{
    if (const TParam* p = ParamForKey(s.key)) {
        bool fromRead = false, toRead = false, readBackRead = false;
        HistoryWrite w{p, valueOf(*p, s.from, fromRead), valueOf(*p, s.to, toRead), valueOf(*p, s.readBack, readBackRead)};
        const std::optional<HistoryOutcome> known = outcomeOf(s.outcome);
        if (known && fromRead && toRead && readBackRead) {
            w.outcome = *known;
            r.writes.push_back(w);
            return;
        }
    }
    r.otherWrites.push_back({s.seq, s.key, s.from, s.to, s.outcome, s.readBack});
}
