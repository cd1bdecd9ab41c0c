#include "core/history/stored_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>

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

const char* const StoredRecordColumns =
    "id, started, ended, tool, command, version, operator, host, port, usb, location, "
    "unit_type, firmware, channel2, temperature, file, file_sha256, tag, as_found, as_left, "
    "result, error";

HistoryRecord StoredRecordOf(const StoredRow& s)
{
    HistoryRecord r;
    r.id = s.integer(0).value_or(0);
    r.started = s.text(1);
    r.ended = s.text(2);
    HistoryContext& c = r.context;
    c.tool = s.text(3);
    c.command = s.text(4);
    c.version = s.text(5);
    c.operatorName = s.text(6);
    c.host = s.text(7);
    c.port = s.text(8);
    c.usb = s.text(9);
    c.location = s.text(10);
    if (auto v = s.integer(11))
        c.unitType = int(*v);
    c.firmware = s.text(12);
    c.channel2 = s.text(13);
    if (auto v = s.integer(14))
        c.temperature = int(*v);
    c.file = s.text(15);
    c.fileSha256 = s.text(16);
    c.tag = s.text(17);
    r.asFound = StoredStateOf(s.text(18), r.asFoundOther);
    r.asLeft = StoredStateOf(s.text(19), r.asLeftOther);
    r.result = StoredResultOf(s.text(20));
    r.error = s.text(21);
    return r;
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
