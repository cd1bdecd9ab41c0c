// history: the records set and apply keep, listed or one shown, and their chain verified.
// Reading never makes, brings up to date or otherwise changes a file: the history is opened
// for reading only.
#include "core/files/shown_text.h"
#include "core/history/history_csv.h"
#include "core/history/history_json.h"
#include "core/history/history_verify.h"
#include "core/history/record_hash.h"
#include "tools/cli/commands.h"

#include <functional>

#include <algorithm>
#include <filesystem>
#include <sstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

namespace {

// Lists the history as rows, JSON or CSV, prints one record in full, and checks the chain of the
// history file. RunHistory hands push and verify to their own functions first; what is left must
// be a list or a show. It then fills a HistorySource from the server or from the file, and the
// printing after that does not know which one it reads. Text stored in a record goes through
// ShownText or ShownJson on its way to the console, while the CSV is written by its own functions.
// Failures leave as a thrown Stop that carries the exit code and the message.
std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

// "2026-12-17T06:10:26.123Z" -> "2026-12-17 06:10:26Z"
std::string toTheSecond(const std::string& when)
{
    // The cuts below reach up to character 19, so a shorter text is shown as it stands, or as a
    // dash when empty. The fraction of a second is dropped, not rounded.
    if (when.size() < 19)
        return orDash(when);
    return when.substr(0, 10) + " " + when.substr(11, 8) + "Z";
}

std::string writesCount(const HistoryRecord& r)
{
    return std::to_string(r.writes.size()) + (r.writes.size() == 1 ? " write" : " writes");
}

// Every field but the number and the result is a station's text: the row is shown escaped,
// one row whatever a field holds.
void printLine(const HistoryRecord& r, std::ostream& out)
{
    const HistoryContext& c = r.context;
    // The row is gathered in a string first, so that ShownText sees all of it at once before
    // anything reaches the output.
    std::ostringstream row;
    row << r.id << "  " << toTheSecond(r.started) << "  " << HistoryResultName(r.result) << "  " << orDash(c.port)
        << "  " << orDash(c.tag) << "  " << orDash(c.firmware) << "  " << writesCount(r) << "  " << c.tool << " "
        << c.command;
    // A record from the server: which bench made it, and when the server received it.
    if (!r.station.empty())
        row << "  " << orDash(c.host) << "  received " << toTheSecond(r.received);
    out << ShownText(row.str()) << "\n";
}

// A row of the states: the setting, as found, as left and a note, in columns.
std::string stateRow(const std::string& key, const std::string& found, const std::string& left,
                     const std::string& note)
{
    // The columns start at 13, 29 and 45, the first two matching the heading in printRecord. Text
    // that reaches its column pushes the next one on, with two spaces kept between: a key of 9
    // characters is padded to 13, one of 14 to 16. Widths are counted in bytes. The type of max is
    // spelled out because size() and the plain number differ in type.
    std::string row = key;
    row.resize(std::max<std::size_t>(row.size() + 2, 13), ' ');
    row += found;
    row.resize(std::max<std::size_t>(row.size() + 2, 29), ' ');
    row += left;
    if (!note.empty()) {
        row.resize(std::max<std::size_t>(row.size() + 2, 45), ' ');
        row += note;
    }
    return row;
}

// The first entry with the key wins. The dash stands for a key that this state lacks, as when only
// the other state holds it.
std::string storedValue(const std::vector<HistoryOtherValue>& values, const std::string& key)
{
    for (const HistoryOtherValue& v : values)
        if (v.key == key)
            return v.value;
    return "-";
}

void printRecord(const HistoryRecord& r, std::ostream& out)
{
    const HistoryContext& c = r.context;
    out << "record " << r.id << ": " << HistoryResultName(r.result) << "\n";
    // A field without a value gets no line. The name, colon included, may have at most 13
    // characters, since the subtraction is unsigned and would wrap to a huge count of spaces;
    // "file sha256:" has 12 and leaves one.
    const auto line = [&out](const char* name, const std::string& value) {
        if (!value.empty())
            out << name << std::string(13 - std::string(name).size(), ' ') << ShownText(value) << "\n";
    };
    line("station:", r.station);
    line("started:", r.started);
    line("ended:", r.ended);
    line("received:", r.received);
    // The record's hash, shortened as a printed report gives it, to be checked against it.
    if (!r.hash.empty())
        line("hash:", ShortRecordHash(r.hash) + (r.chainSeq ? " (chain " + std::to_string(*r.chainSeq) + ")" : ""));
    line("command:", c.tool + " " + c.command);
    line("version:", c.version);
    line("operator:", c.operatorName + (c.host.empty() ? "" : " on " + c.host));
    line("port:", c.port);
    line("usb:", c.usb);
    line("location:", c.location);
    // The parts are joined as they are found, with a comma only when something stands before: a
    // type and a firmware give "type 3, firmware 1.2", a firmware alone "firmware 1.2".
    std::string unit;
    if (c.unitType)
        unit = "type " + std::to_string(*c.unitType);
    if (!c.firmware.empty())
        unit += (unit.empty() ? "" : ", ") + std::string("firmware ") + c.firmware;
    if (!c.channel2.empty())
        unit += (unit.empty() ? "" : ", ") + std::string("channel 2 ") + c.channel2;
    // The two bytes are the degree sign in UTF-8. The C stands in a literal of its own because it
    // is a hex digit, and would otherwise be taken into the escape before it.
    if (c.temperature)
        unit += (unit.empty() ? "" : ", ") + std::to_string(*c.temperature) + " \xC2\xB0" "C";
    line("unit:", unit);
    for (const HistoryFile& f : r.files) {
        line("file:", f.name);
        line("file sha256:", f.sha256);
    }
    // The context's own file is shown only when the record has no list of files, so the two
    // sources are never printed together.
    if (r.files.empty()) {
        line("file:", c.file);
        line("file sha256:", c.fileSha256);
    }
    line("tag:", c.tag);
    line("error:", r.error);

    out << "\nsetting      as found        as left\n";
    // For an open record the state as left is shown as "?" on every row. The note "changed" is
    // held back too, since any value would differ from the question mark.
    const bool open = r.result == HistoryResult::Open;
    for (const TParam* p : ReadingOrder()) {
        const std::string found = orDash(HistoryValueText(*p, HistoryStateValue(r.asFound, *p)));
        const std::string left = open ? "?" : orDash(HistoryValueText(*p, HistoryStateValue(r.asLeft, *p)));
        out << ShownText(stateRow(p->key, found, left, !open && found != left ? "changed" : "")) << "\n";
    }
    // What a newer version wrote and this one cannot read, as stored.
    std::vector<std::string> otherKeys;
    // Gathers each key once, in the order first met: a and b as found with b and c as left give a,
    // b, c. A key that is in one state only still gets its row.
    for (const auto* list : {&r.asFoundOther, &r.asLeftOther})
        for (const HistoryOtherValue& v : *list)
            if (std::find(otherKeys.begin(), otherKeys.end(), v.key) == otherKeys.end())
                otherKeys.push_back(v.key);
    // An empty key is looked up as it is; "(unread)" is only what the reader sees in its place.
    for (const std::string& key : otherKeys)
        out << ShownText(stateRow(key.empty() ? "(unread)" : key, storedValue(r.asFoundOther, key),
                                  open ? "?" : storedValue(r.asLeftOther, key), "(as stored)"))
            << "\n";
    if (open)
        out << "(not closed: the program writing it is still at work, or it ended before closing the record,\n"
               " or the history could not be written then; as left is not known)\n";

    out << "\nwrites:" << (r.writes.empty() && r.otherWrites.empty() ? " none" : "") << "\n";
    // One count runs through both kinds of write, so the numbers follow the order of
    // HistoryWritesInOrder without a gap.
    int n = 0;
    for (const HistoryWriteEntry& entry : HistoryWritesInOrder(r)) {
        out << "  " << ++n << ". ";
        // A known write is printed by way of its parameter, with this program's key and value
        // texts. The other kind has only stored text, so each of its fields goes through
        // ShownText.
        if (const HistoryWrite* w = entry.known) {
            out << w->param->key << ": " << orDash(HistoryValueText(*w->param, w->from)) << " -> "
                << orDash(HistoryValueText(*w->param, w->to)) << "  " << HistoryOutcomeName(w->outcome);
            if (w->readBack)
                out << ", read back " << HistoryValueText(*w->param, w->readBack);
        } else if (const HistoryOtherWrite* o = entry.other) {
            out << ShownText(o->key) << ": " << ShownText(orDash(o->from)) << " -> " << ShownText(orDash(o->to))
                << "  " << ShownText(o->outcome);
            if (!o->readBack.empty())
                out << ", read back " << ShownText(o->readBack);
            out << "  (as stored)";
        }
        out << "\n";
    }
    if (r.hasOther())
        out << "\n(as stored: written by a newer version of this program, not known to this one)\n";
}

// The CSV's line ends are its own: the console's text mode would make CRLF into CR CR LF.
void csvOut()
{
#ifdef _WIN32
    // What is already buffered must leave under the old mode before the switch. The mode belongs
    // to the process's stdout, whatever stream the caller prints to, and is not set back
    // afterwards.
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// Throws rather than hand back an empty path, so both callers can open the result without testing
// it.
std::filesystem::path historyFile(const Options& o)
{
    const std::filesystem::path file = HistoryLocation(o.history.value_or(""));
    if (file.empty())
        throw Stop{ExitUsage, "no place for the history: HOME is not set; give --history FILE or set BH35Q_HISTORY"};
    return file;
}

}  // namespace

namespace {

// The records' source: the history file, or the server (--server). `each` hands the records
// the filter gives, newest first, to the function, until it returns false.
struct HistorySource {
    // A failed reading throws Stop, so a plain return means that the records ran out or the
    // function asked to end.
    std::function<void(const HistoryFilter&, const std::function<bool(const HistoryRecord&)>&)> each;
    std::function<void(std::int64_t, HistoryRecord&)> record;  // throws Stop(ExitUsage) when none
};

// A JSON text indented by `by` spaces more on every line: an element of an array written as
// the array grows, as the array's own dump(2) would have placed it.
std::string indented(const std::string& text, int by)
{
    // The pad goes before the first line and after each newline. Text that ended in a newline
    // would therefore get a last line of spaces only.
    const std::string pad(std::size_t(by), ' ');
    std::string out = pad;
    for (char c : text) {
        out += c;
        if (c == '\n')
            out += pad;
    }
    return out;
}

}  // namespace

// history verify: the file's chain checked, record by record. The file is read only.
int RunHistoryVerify(const Options& o, std::ostream& out)
{
    if (o.arguments().size() != 1)
        throw Stop{ExitUsage, "usage: bh35q-cli history verify"};
    // Filters are refused, not ignored: otherwise "chain intact" could be read as the answer for
    // the filtered records alone.
    if (o.since || !o.ports.empty() || o.tag || o.failed || o.limit || o.csv || o.json || o.station)
        throw Stop{ExitUsage, "history verify takes no filter: it checks every record of the history"};
    if (o.server)
        throw Stop{ExitUsage, "history verify checks the history file: give no --server"};
    const std::filesystem::path file = historyFile(o);
    HistoryStore::Options options;
    options.readOnly = true;
    HistoryStore::Opened opened = HistoryStore::open(file, options);
    // This must be tested before the missing store below, which would make an error of it. A
    // history not yet begun has no record to break, so it counts as intact.
    if (opened.error.kind == HistoryFault::NoHistory) {
        out << "0 records, chain intact\n";
        return ExitDone;
    }
    if (!opened.store)
        throw Stop{ExitHistory, HistoryMessage(opened.error, file)};
    HistoryStore& store = *opened.store;
    std::vector<ChainBreak> breaks;
    // Open records have no place in the chain yet, so they are counted apart. Three closed and one
    // open give "3 records, chain intact (1 open record not chained until closed)".
    std::int64_t closed = 0, open = 0;
    if (HistoryError e = VerifyFileChain(store, breaks, &closed, &open))
        throw Stop{ExitHistory, HistoryMessage(e, file)};
    const std::string records = std::to_string(closed) + (closed == 1 ? " record" : " records");
    const std::string opens =
        open ? " (" + std::to_string(open) + (open == 1 ? " open record" : " open records") + " not chained until closed)"
             : "";
    // This comes before the look at the breaks: in such a file the closed records are not chained
    // yet, and opening for reading only does not bring it up to date.
    if (store.schemaVersion() < HistoryChainVersion) {
        // Written by an older version: chained when a writer next opens it.
        out << records << opens << ", none chained yet: the history is of version " << store.schemaVersion()
            << "; the next set or apply brings it up to date and chains them\n";
        // Closed records that no chain covers cannot be called intact, so the exit code says so;
        // with none closed there is nothing left unchecked.
        return closed ? ExitDiffers : ExitDone;
    }
    if (breaks.empty()) {
        out << records << ", chain intact" << opens << "\n";
        return ExitDone;
    }
    for (const ChainBreak& b : breaks)
        out << ChainBreakText(b) << "\n";
    out << records << ", " << breaks.size() << " broken\n";
    return ExitDiffers;
}

int RunHistory(const Options& o, std::ostream& out)
{
    const auto args = o.arguments();
    if (!args.empty() && args[0] == "push")
        return RunHistoryPush(o, out);
    // Must stand before the next test, because RunHistoryVerify refuses --server.
    if (!args.empty() && args[0] == "verify" && o.server)
        return RunServerVerify(o, out);
    if (!args.empty() && args[0] == "verify")
        return RunHistoryVerify(o, out);
    const bool show = !args.empty() && args[0] == "show";
    if (!(args.empty() || (show && args.size() == 2)))
        throw Stop{ExitUsage, "usage: bh35q-cli " + std::string(FindCommand("history")->form)};
    std::int64_t id = 0;
    if (show) {
        const std::string& text = args[1];
        // Eighteen digits always fit in 64 bits, whose largest value has nineteen, so stoll cannot
        // overflow. The digit test also keeps out signs, spaces and trailing letters, which stoll
        // would accept; "007" passes and means 7.
        if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
            throw Stop{ExitUsage, "history show takes a record's number, not '" + text + "'"};
        id = std::stoll(text);
        // --json is missing from this list on purpose of form: show has a JSON output, but no CSV
        // one.
        if (o.since || !o.ports.empty() || o.tag || o.failed || o.limit || o.csv || o.station)
            throw Stop{ExitUsage, "history show takes no filter"};
    }
    if (o.station && !o.server)
        throw Stop{ExitUsage, "--station goes with history --server"};

    HistorySource source;
    // These are declared outside the branches because the functions put into source refer to them
    // and run after the branch has ended.
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<HistoryServer> server;
    std::filesystem::path file;
    if (o.server) {
        if (const ServerError e = CheckServerAddress(*o.server))
            throw Stop{ExitUsage, ServerMessage(e, *o.server)};
        if (o.history)
            throw Stop{ExitUsage, "--history and --server exclude each other: history reads one of them"};
        server = ConnectServer(*o.server);
        // A page at a time, printed as it comes: the server's history may be far larger than memory.
        source.each = [&](const HistoryFilter& filter, const std::function<bool(const HistoryRecord&)>& print) {
            // A false from print is passed back to visit, which is how a closed output stops the
            // fetching of further pages.
            if (ServerError e = server->visit(filter, o.station.value_or(""), [&](HistoryRecord& r) { return print(r); }))
                throw Stop{ExitServer, ServerMessage(e, *o.server)};
        };
        source.record = [&](std::int64_t wanted, HistoryRecord& r) {
            // A number the server does not have is the caller's mistake and ends with ExitUsage;
            // any other fault is the server's.
            if (ServerError e = server->record(wanted, r))
                throw Stop{e.kind == ServerFault::NoRecord ? ExitUsage : ExitServer, ServerMessage(e, *o.server)};
        };
    } else {
        file = historyFile(o);
        HistoryStore::Options options;
        options.readOnly = true;
        HistoryStore::Opened opened = HistoryStore::open(file, options);
        // Without a history, show has no record to give and fails, while a list succeeds in its
        // empty form: [] for JSON, the CSV of no records, or no rows at all.
        if (opened.error.kind == HistoryFault::NoHistory) {
            if (show)
                throw Stop{ExitUsage, "no record " + std::to_string(id) + ": nothing recorded in " + file.string()};
            // Nothing recorded yet: an empty list.
            if (o.json)
                out << "[]\n";
            else if (o.csv) {
                csvOut();
                out << HistoryCsv({});
            }
            return ExitDone;
        }
        if (!opened.store)
            throw Stop{ExitHistory, HistoryMessage(opened.error, file)};
        store = std::move(opened.store);
        source.each = [&](const HistoryFilter& filter, const std::function<bool(const HistoryRecord&)>& print) {
            // Unlike the server's pages, the whole list is read into memory before the first
            // record is printed.
            std::vector<HistoryRecord> records;
            if (HistoryError e = store->list(filter, records))
                throw Stop{ExitHistory, HistoryMessage(e, file)};
            for (const HistoryRecord& r : records)
                if (!print(r))
                    return;
        };
        source.record = [&](std::int64_t wanted, HistoryRecord& r) {
            if (HistoryError e = store->record(wanted, r)) {
                // From a store that did open, this kind means that the number is not in it, so it
                // is treated as a usage mistake.
                if (e.kind == HistoryFault::NoHistory)
                    throw Stop{ExitUsage, "no record " + std::to_string(wanted) + " in " + file.string()};
                throw Stop{ExitHistory, HistoryMessage(e, file)};
            }
        };
    }

    if (show) {
        HistoryRecord r;
        source.record(id, r);
        if (o.json)
            out << ShownJson(HistoryRecordJson(r), 2) << "\n";
        else
            printRecord(r, out);
        return ExitDone;
    }

    HistoryFilter filter;
    filter.since = o.since.value_or("");
    // The filter has room for one port, so the first one named is used.
    filter.port = o.ports.empty() ? std::string() : o.ports.front();
    filter.tag = o.tag.value_or("");
    filter.failedOnly = o.failed;
    filter.limit = o.limit;
    // Each record is printed as it comes; a closed output ends the reading.
    const bool withStation = o.server.has_value();
    // The comma goes before each element but the first, since the number of records is not known
    // while they arrive.
    bool first = true;
    if (o.json) {
        out << "[";
    } else if (o.csv) {
        // The switch to binary has to come before the first byte of the CSV, the byte order mark
        // included.
        csvOut();
        out << CsvByteOrderMark << CsvLine(HistoryCsvHeaderRow(withStation));
    }
    source.each(filter, [&](const HistoryRecord& r) {
        if (o.json)
            out << (first ? "\n" : ",\n") << indented(ShownJson(HistoryRecordJson(r), 2), 2);
        else if (o.csv)
            out << CsvLine(HistoryCsvRow(r, withStation));
        else
            printLine(r, out);
        first = false;
        return bool(out);
    });
    // With no record the output is "[" and "]", on one line; after at least one, the bracket gets
    // a line of its own.
    if (o.json)
        out << (first ? "]\n" : "\n]\n");
    return ExitDone;
}
