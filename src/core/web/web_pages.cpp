/*
 * Builds the web view's HTML from records that are already read: the list, one record, one tag's
 * visits, the sign-in form, a message, and the frame around them. The functions ending in `Main`
 * return a page's inner part, which `PageDocument` wraps with the header, navigation and language
 * switch. They share helpers for badges, values and change lists, so a result or a setting looks
 * the same wherever it appears. Nothing is kept between calls; the language is a number handed
 * down to the helpers. The class names used here are tied by their text to `WebStyleSheet` at the
 * end.
 */
#include "core/web/web_pages.h"

#include "core/history/history_json.h"
#include "core/web/url.h"
#include "core/web/web_words.h"

namespace {

using namespace WebWords;

// Gives the words in one language as a plain string; 0 is Czech and 1 English, as the switch in
// `PageDocument` numbers them.
std::string w(const Words& words, int language) { return words.in(language); }

// `Open` breaks out to the last return, which also serves a value outside the enumerators, so
// there is a result on every path. With no default label, a compiler can warn about an enumerator
// that has no case.
const Words& resultWords(HistoryResult result)
{
    switch (result) {
    case HistoryResult::Done: return Done;
    case HistoryResult::Failed: return Failed;
    case HistoryResult::ReadBackDiffers: return ReadBackDiffers;
    case HistoryResult::Open: break;
    }
    return Open;
}

// Shaped like `resultWords`, but the fallback here is `ReadBackDiffers`: an outcome outside the
// enumerators is shown as differing, not as written.
const Words& outcomeWords(HistoryOutcome outcome)
{
    switch (outcome) {
    case HistoryOutcome::Written: return Written;
    case HistoryOutcome::Failed: return Failed;
    case HistoryOutcome::ReadBackDiffers: break;
    }
    return ReadBackDiffers;
}

// The words returned are a pattern, not finished text: `RecordMain` passes them to `WordsIn` with
// the place of the fault. `Open` shares the words of a record that is not chained.
const Words& chainFaultWords(RecordChainFault fault)
{
    switch (fault) {
    case RecordChainFault::Content: return ChainContent;
    case RecordChainFault::First: return ChainFirst;
    case RecordChainFault::MissingBefore: return ChainMissingBefore;
    case RecordChainFault::NotFollowing: return ChainNotFollowing;
    case RecordChainFault::NotFollowed: return ChainNotFollowed;
    case RecordChainFault::MissingAfter: return ChainMissingAfter;
    case RecordChainFault::Head: return ChainHead;
    case RecordChainFault::Open: break;
    }
    return NotChained;
}

// The class a result's badge is drawn with.
const char* resultClass(HistoryResult result)
{
    // `WebStyleSheet` has a `.result` rule for each of these four names, so the two change
    // together. They are not the filter's values: a differing read-back is "differs" here and
    // "read-back-differs" in `filterForm`.
    switch (result) {
    case HistoryResult::Done: return "done";
    case HistoryResult::Failed: return "failed";
    case HistoryResult::ReadBackDiffers: return "differs";
    case HistoryResult::Open: break;
    }
    return "open";
}

Html resultBadge(HistoryResult result, int language)
{
    return Fill("<span class=\"result {}\">{}</span>", resultClass(result), w(resultWords(result), language));
}

// An absent value becomes an en dash, written as its UTF-8 bytes, so that it can be told from a
// stored 0.
std::string valueText(const TParam& param, std::optional<std::int32_t> value, int language)
{
    return value ? SettingValueIn(param, *value, language) : "\xE2\x80\x93";
}

// What a visit changed: each setting whose state as left differs from the state as found,
// "Caption: found → left"; for a record still open, what its writes confirmed.
std::vector<std::string> changes(const HistoryRecord& r, int language)
{
    std::vector<std::string> out;
    if (r.result == HistoryResult::Open) {
        // Writes are listed one by one and not merged, so a setting written twice gives two
        // entries. A write without `param` has no caption to show and is passed over, as is one
        // whose outcome is not `Written`.
        for (const HistoryWrite& write : r.writes)
            if (write.param && write.outcome == HistoryOutcome::Written)
                out.push_back(SettingCaptionIn(*write.param, language) + ": " +
                              valueText(*write.param, write.from, language) + " \xE2\x86\x92 " +
                              valueText(*write.param, write.to, language));
        return out;
    }
    for (const TParam* param : ReadingOrder()) {
        const auto found = HistoryStateValue(r.asFound, *param), left = HistoryStateValue(r.asLeft, *param);
        // An absent left state is not called a change, because there is nothing to compare with;
        // an absent found state is, and shows as a dash before the arrow. Found 5 and left 7 is
        // listed, found 5 and left absent is not. `RecordMain` marks its rows by the same test.
        if (found != left && left)
            out.push_back(SettingCaptionIn(*param, language) + ": " + valueText(*param, found, language) +
                          " \xE2\x86\x92 " + valueText(*param, left, language));
    }
    return out;
}

// Says in words that nothing changed, so that an empty list is not mistaken for a cell that failed
// to fill.
Html changesList(const HistoryRecord& r, int language)
{
    const std::vector<std::string> list = changes(r, language);
    if (list.empty())
        return Fill("<span class=\"quiet\">{}</span>", w(NoChanges, language));
    Html items;
    for (const std::string& change : list)
        items += Fill("<li>{}</li>", change);
    return Fill("<ul class=\"changes\">{}</ul>", items);
}

// Falls back to the station, so the host column and the record's title still name a place when the
// context holds no host.
std::string hostOf(const HistoryRecord& r) { return r.context.host.empty() ? r.station : r.context.host; }

// Without a tag there is no page to point at, as the path would end at "/tags/", so a plain dash
// takes the link's place.
Html tagLink(const std::string& tag)
{
    if (tag.empty())
        return Html::Text("\xE2\x80\x93");
    return Fill("<a href=\"{}\">{}</a>", TagPath(tag), tag);
}

// A row of facts: caption and value, left out when the value is empty.
void fact(Html& rows, const Words& caption, int language, const std::string& value)
{
    if (!value.empty())
        rows += Fill("<tr><th scope=\"row\">{}</th><td>{}</td></tr>", w(caption, language), value);
}
// Takes markup already built, such as a badge or a link, and adds the row without testing for
// emptiness. A caller that may have nothing to show tests first, as `RecordMain` does for the
// hash.
void fact(Html& rows, const Words& caption, int language, const Html& value)
{
    rows += Fill("<tr><th scope=\"row\">{}</th><td>{}</td></tr>", w(caption, language), value);
}

Html option(const std::string& value, const std::string& chosen, const std::string& text)
{
    if (value == chosen)
        return Fill("<option value=\"{}\" selected>{}</option>", value, text);
    return Fill("<option value=\"{}\">{}</option>", value, text);
}

Html filterForm(int language, const RecordFilter& f)
{
    // The empty value stands first and means no restriction. If `f.result` matches none of the
    // options, none is marked selected and the browser shows this one.
    Html results = option("", f.result, w(AnyResult, language));
    // The strings are sent as the `result` field and compared with `f.result` to keep the choice
    // after a reload, so they must stay as they are in both uses. "not-done" has no
    // `HistoryResult` of its own; it exists as a filter choice.
    const std::pair<const char*, const Words*> choices[] = {
        {"done", &Done}, {"failed", &Failed}, {"read-back-differs", &ReadBackDiffers}, {"open", &Open},
        {"not-done", &NotDone}};
    for (const auto& [value, words] : choices)
        results += option(value, f.result, w(*words, language));
    // `name` is what the browser sends and `caption` what the reader sees. The arguments of `Fill`
    // follow the order of the markup, not that of the parameters.
    const auto field = [language](const char* name, const Words& caption, const std::string& value, const char* type) {
        return Fill("<label>{}<input type=\"{}\" name=\"{}\" value=\"{}\"></label>", w(caption, language), type, name,
                    value);
    };
    Html fields;
    fields += field("text", Search, f.text, "search");
    fields += field("tag", Tag, f.tag, "text");
    fields += field("port", Port, f.port, "text");
    fields += field("station", StationOrHost, f.station, "text");
    fields += Fill("<label>{}<select name=\"result\">{}</select></label>", w(Result, language), results);
    fields += field("from", From, f.from, "date");
    fields += field("to", To, f.to, "date");
    // GET puts the fields into the address, so a filtered list can be bookmarked or passed on. The
    // form has no `after` or `n` field, so applying a filter starts again at the first page.
    return Fill("<form class=\"filter\" method=\"get\" action=\"/records\">{}<div class=\"buttons\">"
                "<button type=\"submit\">{}</button><a href=\"/records\">{}</a></div></form>",
                fields, w(Filter, language), w(ClearFilter, language));
}

}  // namespace

// Drops the fraction and writes the zone out: "2026-12-17T08:31:02.5Z" becomes "2026-12-17
// 08:31:02 UTC". Text of another shape comes back unchanged, an empty one included, so `fact`
// still leaves out the row of a time that is not set.
std::string TimeText(const std::string& iso)
{
    // 2026-12-17T08:31:02[.fraction]Z
    if (iso.size() < 20 || iso[10] != 'T' || iso.back() != 'Z')
        return iso;
    // The size test above covers both cuts: the shortest accepted form has 20 characters, the date
    // takes 0 to 9 and the time 11 to 18.
    return iso.substr(0, 10) + " " + iso.substr(11, 8) + " UTC";
}

// A record is addressed by its station and id together. `RecordMain` appends "/certificate.pdf" to
// this path, so it must not end in a slash.
std::string RecordPath(const HistoryRecord& record)
{
    return "/records/" + PercentEncode(record.station) + "/" + std::to_string(record.id);
}

std::string TagPath(const std::string& tag) { return "/tags/" + PercentEncode(tag); }

// The names are those of the fields in `filterForm`, so a link built from this query and a
// submitted form use the same keys. A field renamed or added in one place needs the same in the
// other.
std::string FilterQuery(const RecordFilter& f)
{
    return UrlQuery({{"text", f.text}, {"tag", f.tag}, {"port", f.port}, {"station", f.station},
                     {"result", f.result}, {"from", f.from}, {"to", f.to}});
}

// `main` is markup already built by one of the `Main` functions and goes in as it is; the title is
// plain text.
Html PageDocument(const PageFrame& frame, const Html& main)
{
    Html nav;
    // An empty login means nobody is signed in: the records link, the name and the sign-out button
    // are left out. The language form below stays, so `frame.csrf` is used in both cases.
    if (!frame.login.empty())
        nav += Fill("<a href=\"/records\">{}</a><span class=\"who\">{}</span>"
                    "<form method=\"post\" action=\"/signout\"><input type=\"hidden\" name=\"csrf\" value=\"{}\">"
                    "<button type=\"submit\">{}</button></form>",
                    w(Records, frame.language), WordsIn(SignedInAs, frame.language, {frame.login}), frame.csrf,
                    w(SignOut, frame.language));
    // The switch: a button for each language, the one in force pressed.
    Html languages;
    for (int l : {0, 1}) {
        const char* name = l == 0 ? "Čeština" : "English";
        // A browser does not submit a disabled button, so the language in force cannot be chosen
        // again. The other button sends its code under the name "lang", while its `lang` attribute
        // tells a screen reader which language the name is in.
        if (l == frame.language)
            languages += Fill("<button type=\"submit\" name=\"lang\" value=\"{}\" aria-pressed=\"true\" disabled>{}</button>",
                              LanguageCode(l), name);
        else
            languages += Fill("<button type=\"submit\" name=\"lang\" value=\"{}\" lang=\"{}\">{}</button>",
                              LanguageCode(l), LanguageCode(l), name);
    }
    // Choosing a language is a POST like signing out, and carries the same token. `back` sends
    // `frame.here` along with the choice.
    nav += Fill("<form class=\"language\" method=\"post\" action=\"/language\" aria-label=\"{}\">"
                "<input type=\"hidden\" name=\"csrf\" value=\"{}\"><input type=\"hidden\" name=\"back\" value=\"{}\">{}</form>",
                w(Language, frame.language), frame.csrf, frame.here, languages);
    return Fill("<!DOCTYPE html>\n<html lang=\"{}\"><head><meta charset=\"utf-8\">"
                "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                "<title>{} \xE2\x80\x93 {}</title><link rel=\"stylesheet\" href=\"/style.css\"></head>"
                "<body><header><a class=\"home\" href=\"/records\">{}</a><nav>{}</nav></header>"
                "<main>{}</main></body></html>\n",
                LanguageCode(frame.language), frame.title, w(AppTitle, frame.language), w(AppTitle, frame.language),
                nav, main);
}

// `login` is put back into its field, so a reader need not type it again when the form is shown
// with a message; the password field gets no value. `formToken` is sent under the name "csrf", as
// in the forms of `PageDocument`, and `next` travels along as a hidden field.
Html SignInMain(int language, const std::string& message, const std::string& login, const std::string& formToken,
                const std::string& next)
{
    Html note;
    if (!message.empty())
        note = Fill("<p class=\"message\" role=\"alert\">{}</p>", message);
    return Fill("<h1>{}</h1>{}<form class=\"signin\" method=\"post\" action=\"/signin\">"
                "<input type=\"hidden\" name=\"csrf\" value=\"{}\"><input type=\"hidden\" name=\"next\" value=\"{}\">"
                "<label>{}<input name=\"login\" value=\"{}\" autocomplete=\"username\" required autofocus></label>"
                "<label>{}<input type=\"password\" name=\"password\" autocomplete=\"current-password\" required></label>"
                "<button type=\"submit\">{}</button></form>",
                w(SignIn, language), note, formToken, next, w(Login, language), login, w(Password, language),
                w(SignInButton, language));
}

Html MessageMain(const std::string& message)
{
    return Fill("<p class=\"message\" role=\"alert\">{}</p>", message);
}

// `filter` fills the form and `filterQuery` goes into the links, so both must describe the same
// filter. `firstNumber` is the place of the page's first row among all matches, counted from 1.
Html RecordsMain(int language, const RecordFilter& filter, const RecordList& list, std::int64_t firstNumber,
                 const std::string& filterQuery)
{
    Html rows;
    for (const ReaderRecord& listed : list.records) {
        const HistoryRecord& r = listed.record;
        // Eight cells in the order of the table head further down; a column added or moved changes
        // both, and the style sheet's rules that pick columns by position.
        rows += Fill("<tr><td><a href=\"{}\">{}</a></td><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td>{}</td>"
                     "<td>{}</td><td>{}</td></tr>",
                     RecordPath(r), r.id, TimeText(listed.received), TimeText(r.started), tagLink(r.context.tag),
                     hostOf(r), r.context.port, resultBadge(r.result, language), changesList(r, language));
    }
    // Ends in "&" when there is a filter, so that "after=" can follow directly: "tag=P1" becomes
    // "tag=P1&".
    const std::string withFilter = filterQuery.empty() ? "" : filterQuery + "&";
    Html count, pages;
    if (list.records.empty()) {
        count = Fill("<p class=\"count\">{}</p>", w(NoRecords, language));
    } else {
        // With firstNumber = 51 and 50 records the last is 100, and the link to the next page
        // carries n=101.
        const std::int64_t last = firstNumber + std::int64_t(list.records.size()) - 1;
        count = Fill("<p class=\"count\">{}</p>",
                     WordsIn(Shown, language, {NumberText(firstNumber, language), NumberText(last, language),
                                               NumberText(list.matching, language)}));
        // The way back leads to the first page, not the previous one: the address says where this
        // page begins, and nothing here knows where the one before it began.
        if (firstNumber > 1)
            pages += Fill("<a href=\"/records{}{}\">{}</a>", filterQuery.empty() ? "" : "?", filterQuery,
                          w(FirstPage, language));
        // The next page is named by the pair "received~serverId" and not by a row count; `n` just
        // carries the numbering on for display. "&amp;" in the literal is HTML's spelling of "&".
        if (list.next)
            pages += Fill("<a rel=\"next\" href=\"/records?{}after={}&amp;n={}\">{}</a>", Html::Text(withFilter),
                          PercentEncode(list.next->received + "~" + std::to_string(list.next->serverId)), last + 1,
                          w(Next, language));
    }
    Html table;
    if (!list.records.empty())
        table = Fill("<div class=\"scroll\"><table class=\"records\"><thead><tr><th>{}</th><th>{}</th><th>{}</th>"
                     "<th>{}</th><th>{}</th><th>{}</th><th>{}</th><th>{}</th></tr></thead><tbody>{}</tbody></table></div>",
                     w(Record, language), w(Received, language), w(Started, language), w(Tag, language),
                     w(Host, language), w(Port, language), w(Result, language), w(Changes, language), rows);
    // The export link takes the filter but neither `after` nor `n`, so it does not depend on the
    // page being shown. When there are no records, `table` and `pages` are empty and the form
    // stays for another try.
    return Fill("<h1>{}</h1>{}<div class=\"bar\">{}<a class=\"export\" href=\"/records.csv{}{}\">{}</a></div>{}"
                "<nav class=\"pages\">{}</nav>",
                w(Records, language), filterForm(language, filter), count, filterQuery.empty() ? "" : "?", filterQuery,
                w(ExportCsv, language), table, pages);
}

// Builds the facts, the seal, the states, the writes and the files apart, then joins them in one
// `Fill` at the end, whose arguments must keep the order of the placeholders. Facts given as text
// vanish when empty; the tag, the result and the chain are markup and keep their rows.
Html RecordMain(int language, const RecordDetail& detail)
{
    const ReaderRecord& listed = detail.listed;
    const HistoryRecord& r = listed.record;
    const HistoryContext& c = r.context;

    Html facts;
    fact(facts, Station, language, r.station);
    fact(facts, Host, language, c.host);
    fact(facts, Operator, language, c.operatorName);
    fact(facts, Tool, language, c.tool + (c.command.empty() ? "" : " " + c.command));
    fact(facts, Version, language, c.version);
    fact(facts, Started, language, TimeText(r.started));
    fact(facts, Ended, language, TimeText(r.ended));
    fact(facts, Received, language, TimeText(listed.received));
    fact(facts, Port, language, c.port);
    fact(facts, Adapter, language, c.usb);
    fact(facts, Location, language, c.location);
    fact(facts, Unit, language, (c.unitType ? "RD14 (" + std::to_string(*c.unitType) + ")" : std::string()) +
                                    (c.channel2.empty() ? "" : ", " + c.channel2));
    fact(facts, Firmware, language, c.firmware);
    // The literal is split because C is a hexadecimal digit: written together, it would be read as
    // part of the escape before it. An absent temperature gives empty text and so no row, while 0
    // is shown.
    fact(facts, Temperature, language, c.temperature ? std::to_string(*c.temperature) + " \xC2\xB0" "C" : "");
    // Goes through the markup form of `fact`, so a record without a tag shows a dash here where
    // other empty facts are left out.
    fact(facts, Tag, language, tagLink(c.tag));
    fact(facts, Result, language, resultBadge(r.result, language));
    fact(facts, Error, language, r.error);

    Html chain;
    switch (detail.chain) {
    case ChainState::Verified:
        chain = Fill("<span class=\"chain verified\">{}</span>", w(ChainVerified, language));
        break;
    case ChainState::Broken: {
        std::string what;
        // Joins the faults with "; " in the order they are stored, each with its own place, and
        // the joined text then fills the one gap in `ChainBroken`.
        for (const auto& [fault, place] : detail.faults)
            what += (what.empty() ? "" : "; ") + WordsIn(chainFaultWords(fault), language, {std::to_string(place)});
        chain = Fill("<span class=\"chain broken\">{}</span>", WordsIn(ChainBroken, language, {what}));
        break;
    }
    case ChainState::NotChained:
        chain = Fill("<span class=\"chain none\">{}</span>", w(NotChained, language));
        break;
    }
    Html seal;
    // A record without a hash gets no hash row, but the chain row below is added either way, so
    // the table is never without rows.
    if (!r.hash.empty())
        fact(seal, Hash, language, Fill("<code>{}</code>", r.hash));
    fact(seal, Chain, language, chain);

    // The states side by side, the settings the visit changed marked.
    Html states;
    for (const TParam* param : ReadingOrder()) {
        const auto found = HistoryStateValue(r.asFound, *param), left = HistoryStateValue(r.asLeft, *param);
        // A setting known neither before nor after would give a row of two dashes, so it is
        // skipped.
        if (!found && !left)
            continue;
        // For a record still open this can disagree with the list of `changes`, which then goes by
        // the confirmed writes and not by the states.
        const bool changed = left && found != left;
        states += Fill("<tr{}><th scope=\"row\">{}</th><td>{}</td><td>{}</td><td>{}</td></tr>",
                       changed ? Fill(" class=\"changed\"") : Html(), SettingCaptionIn(*param, language),
                       valueText(*param, found, language), valueText(*param, left, language),
                       changed ? Fill("<span class=\"mark\">{}</span>", w(Changed, language)) : Html());
    }
    // What a newer version stored and this one cannot read, as stored.
    for (const HistoryOtherValue& other : r.asFoundOther)
        states += Fill("<tr><th scope=\"row\"><code>{}</code></th><td>{}</td><td></td><td></td></tr>", other.key,
                       other.value);
    // As-left values fill the third column where the as-found ones filled the second. The two
    // lists are not matched up: a key in both gives two rows, and neither is marked as changed.
    for (const HistoryOtherValue& other : r.asLeftOther)
        states += Fill("<tr><th scope=\"row\"><code>{}</code></th><td></td><td>{}</td><td></td></tr>", other.key,
                       other.value);

    Html writes;
    int n = 0;
    for (const HistoryWriteEntry& entry : HistoryWritesInOrder(r)) {
        // Counts entries before looking at their kind, so the number shown is the write's place in
        // the whole order, with known and other writes numbered together.
        ++n;
        if (entry.known && entry.known->param) {
            const HistoryWrite& k = *entry.known;
            // An absent `from` or `to` shows as a dash, an absent read-back as an empty cell. In
            // the branch below the values are shown as stored, without captions, wording or
            // translation.
            writes += Fill("<tr><td>{}</td><th scope=\"row\">{}</th><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>", n,
                           SettingCaptionIn(*k.param, language), valueText(*k.param, k.from, language),
                           valueText(*k.param, k.to, language), w(outcomeWords(k.outcome), language),
                           k.readBack ? SettingValueIn(*k.param, *k.readBack, language) : std::string());
        } else if (entry.other) {
            const HistoryOtherWrite& o = *entry.other;
            writes += Fill("<tr><td>{}</td><th scope=\"row\"><code>{}</code></th><td>{}</td><td>{}</td><td>{}</td>"
                           "<td>{}</td></tr>",
                           n, o.key, o.from, o.to, o.outcome, o.readBack);
        }
    }
    // `n` is still 0 when the loop met no entry; then a sentence stands in for the table, so no
    // bare head is drawn.
    Html writesTable = n == 0 ? Fill("<p class=\"quiet\">{}</p>", w(NoWrites, language))
                              : Fill("<div class=\"scroll\"><table class=\"writes\"><thead><tr><th>#</th><th>{}</th>"
                                     "<th>{}</th><th>{}</th><th>{}</th><th>{}</th></tr></thead><tbody>{}</tbody></table></div>",
                                     w(Setting, language), w(WriteFrom, language), w(WriteTo, language),
                                     w(Outcome, language), w(ReadBack, language), writes);
    Html files;
    for (const HistoryFile& f : r.files)
        files += Fill("<tr><td>{}</td><td><code>{}</code></td></tr>", f.name, f.sha256);
    // The file named in the context is used only when the record has no list of files, so one that
    // is in both places is not shown twice.
    if (!c.file.empty() && r.files.empty())
        files += Fill("<tr><td>{}</td><td><code>{}</code></td></tr>", c.file, c.fileSha256);
    Html filesSection;
    // With no rows the heading goes too, unlike the writes, where a sentence says that there are
    // none.
    if (!files.empty())
        filesSection = Fill("<h2>{}</h2><div class=\"scroll\"><table class=\"files\"><thead><tr><th>{}</th>"
                            "<th>SHA-256</th></tr></thead><tbody>{}</tbody></table></div>",
                            w(Files, language), w(FileName, language), files);

    return Fill("<h1>{}</h1><p class=\"actions\"><a class=\"certificate\" href=\"{}/certificate.pdf\">{}</a></p>"
                "<div class=\"scroll\"><table class=\"facts\"><tbody>{}</tbody></table></div>"
                "<table class=\"facts seal\"><tbody>{}</tbody></table>"
                "<h2>{}</h2><div class=\"scroll\"><table class=\"states\"><thead><tr><th>{}</th><th>{}</th><th>{}</th>"
                "<th></th></tr></thead><tbody>{}</tbody></table></div>"
                "<h2>{}</h2>{}{}",
                WordsIn(RecordTitle, language, {std::to_string(r.id), hostOf(r)}), RecordPath(r),
                w(Certificate, language), facts, seal, w(Settings, language), w(Setting, language),
                w(AsFound, language), w(AsLeft, language), states, w(Writes, language), writesTable, filesSection);
}

// Draws the visits in the order `records` has them, so the sorting is up to the caller. `matching`
// counts all visits for the tag and may exceed the number handed over.
Html TagMain(int language, const std::string& tag, const std::vector<ReaderRecord>& records, std::int64_t matching)
{
    Html visits;
    for (const ReaderRecord& listed : records) {
        const HistoryRecord& r = listed.record;
        visits += Fill("<tr><td><a href=\"{}\">{}</a></td><td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>",
                       RecordPath(r), r.id, TimeText(r.started), hostOf(r), resultBadge(r.result, language),
                       changesList(r, language));
    }
    Html count;
    // The note appears just when visits are left out: 200 records with matching = 350 gives "200
    // of 350" in the reader's wording, while 200 of 200 gives nothing.
    if (matching > std::int64_t(records.size()))
        count = Fill("<p class=\"count\">{}</p>",
                     WordsIn(NewestOf, language, {NumberText(std::int64_t(records.size()), language),
                                                  NumberText(matching, language)}));
    // Without visits the page is the title and one sentence; the heading and the table are left
    // out.
    if (records.empty())
        return Fill("<h1>{}</h1><p class=\"count\">{}</p>", WordsIn(TagTitle, language, {tag}), w(NoRecords, language));
    return Fill("<h1>{}</h1><h2>{}</h2>{}<div class=\"scroll\"><table class=\"visits\"><thead><tr><th>{}</th>"
                "<th>{}</th><th>{}</th><th>{}</th><th>{}</th></tr></thead><tbody>{}</tbody></table></div>",
                WordsIn(TagTitle, language, {tag}), w(Visits, language), count, w(Record, language),
                w(Started, language), w(Host, language), w(Result, language), w(Changes, language), visits);
}

// A raw string with the delimiter "css", so quotes and brackets need no escapes and just the
// closing sequence ends it. Several rules pick columns by position and break if the builders above
// reorder them: the second and third of the records table are the two times, the second of the
// visits table is the start. In a changed row the third child is the as-left value, because the
// row's caption counts as the first. The colours of results are named once in the first rule and
// reused by badges, marks and chain states.
const char* const WebStyleSheet = R"css(:root { --ink: #1d2733; --quiet: #5b6675; --line: #d5dae1; --head: #20466e;
  --done: #1e6b34; --failed: #a11d1d; --differs: #8a5300; --open: #47536b; }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.45 "Liberation Sans", Arial, sans-serif; color: var(--ink); background: #f6f7f9; }
header { display: flex; flex-wrap: wrap; align-items: center; justify-content: space-between; gap: .5rem 1rem;
  padding: .6rem 1.2rem; background: var(--head); color: #fff; }
header a { color: #fff; }
header .home { font-weight: bold; font-size: 1.1rem; text-decoration: none; }
header nav { display: flex; flex-wrap: wrap; align-items: center; gap: .5rem 1rem; }
header form { display: inline; margin: 0; }
header form.language { display: inline-flex; gap: .3rem; }
header button { font: inherit; font-size: .9rem; padding: .2rem .6rem; border: 1px solid #fff; border-radius: 3px;
  background: transparent; color: #fff; cursor: pointer; }
header button[disabled] { background: #fff; color: var(--head); cursor: default; }
main { max-width: 80rem; margin: 0 auto; padding: 1rem 1.2rem 3rem; }
h1 { font-size: 1.5rem; margin: .4rem 0 1rem; }
h2 { font-size: 1.15rem; margin: 1.6rem 0 .6rem; }
a { color: #0b57a4; }
.message { padding: .6rem .9rem; border-left: 4px solid var(--failed); background: #fff; }
.quiet { color: var(--quiet); }
form.signin { display: grid; gap: .8rem; max-width: 22rem; }
form.signin label, form.filter label { display: grid; gap: .2rem; font-size: .9rem; color: var(--quiet); }
input, select, button { font: inherit; }
input, select { padding: .35rem .45rem; border: 1px solid #aab2bd; border-radius: 3px; background: #fff; color: var(--ink); }
main button { padding: .4rem 1rem; border: 0; border-radius: 3px; background: var(--head); color: #fff; cursor: pointer; }
form.filter { display: grid; grid-template-columns: repeat(auto-fill, minmax(11rem, 1fr)); gap: .6rem 1rem;
  padding: .8rem; background: #fff; border: 1px solid var(--line); border-radius: 4px; }
form.filter .buttons { display: flex; align-items: end; gap: 1rem; }
.bar { display: flex; flex-wrap: wrap; justify-content: space-between; align-items: baseline; gap: 1rem; margin: 1rem 0 .4rem; }
.count { margin: 0; color: var(--quiet); }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; background: #fff; }
th, td { text-align: left; vertical-align: top; padding: .4rem .6rem; border-bottom: 1px solid var(--line); }
thead th { font-size: .85rem; color: var(--quiet); border-bottom: 2px solid var(--line); white-space: nowrap; }
table.records, table.visits, table.states, table.writes, table.files { width: 100%; }
table.records td:nth-child(2), table.records td:nth-child(3), table.visits td:nth-child(2) { white-space: nowrap; }
table.facts { margin-bottom: 1rem; }
table.facts th { font-weight: normal; color: var(--quiet); white-space: nowrap; }
ul.changes { margin: 0; padding-left: 1rem; font-size: .92rem; }
.result { display: inline-block; padding: 0 .45rem; border-radius: 3px; color: #fff; font-size: .85rem; white-space: nowrap; }
.result.done { background: var(--done); } .result.failed { background: var(--failed); }
.result.differs { background: var(--differs); } .result.open { background: var(--open); }
tr.changed { background: #fff4d6; }
tr.changed td:nth-child(3) { font-weight: bold; }
.mark { font-size: .8rem; padding: 0 .35rem; border: 1px solid var(--differs); border-radius: 3px; color: var(--differs); }
.chain.verified { color: var(--done); font-weight: bold; }
.chain.broken { color: var(--failed); font-weight: bold; }
code { font-family: "Liberation Mono", monospace; font-size: .85rem; word-break: break-all; }
nav.pages { display: flex; gap: 1.5rem; margin-top: 1rem; }
.actions a, .export { display: inline-block; padding: .3rem .8rem; border: 1px solid #0b57a4; border-radius: 3px; text-decoration: none; }
@media (max-width: 40rem) { main { padding: .8rem; } th, td { padding: .35rem .4rem; } }
)css";
