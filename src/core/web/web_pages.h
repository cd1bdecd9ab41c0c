#pragma once
// The web view's pages as HTML, from what was read: plain markup and one stylesheet, no
// script, readable on a laptop and a tablet. Every value is put in through html.h's Fill.

#include "core/web/history_reader.h"
#include "core/web/html.h"

#include <string>
#include <vector>

// What every page around its main part shows: the title, who is signed in with the form
// to sign out, and the language switch (each form with its token).
struct PageFrame {
    int language = 1;
    std::string title;
    std::string login;  // empty before signing in
    std::string csrf;   // the session's token, or the form cookie's before signing in
    std::string here;   // the page's own target: where the language switch comes back to
};
Html PageDocument(const PageFrame& frame, const Html& main);

Html SignInMain(int language, const std::string& message, const std::string& login, const std::string& formToken,
                const std::string& next);
Html MessageMain(const std::string& message);
// `firstNumber`: the place of the page's first record in the whole list, from 1.
// `filterQuery`: the filter as a query ("tag=x&result=done"), for the links.
Html RecordsMain(int language, const RecordFilter& filter, const RecordList& list, std::int64_t firstNumber,
                 const std::string& filterQuery);
Html RecordMain(int language, const RecordDetail& detail);
Html TagMain(int language, const std::string& tag, const std::vector<ReaderRecord>& records, std::int64_t matching);

// The stylesheet at /style.css.
extern const char* const WebStyleSheet;

// "2026-12-17T08:31:02.123456Z" -> "2026-12-17 08:31:02 UTC"; other text as it is.
std::string TimeText(const std::string& iso);
// "/records/STATION/ID", "/tags/TAG" (encoded).
std::string RecordPath(const HistoryRecord& record);
std::string TagPath(const std::string& tag);
// The filter as the query of a list's link ("tag=PS3&result=done"), in a fixed order;
// empty fields left out.
std::string FilterQuery(const RecordFilter& filter);
