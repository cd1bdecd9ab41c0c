#pragma once
// The words of the one-page commissioning report, which the window saves for a connection
// and the web view serves for a record of the history: Czech and English.

#include "core/unit/setting_words.h"

namespace ReportWords {
inline constexpr Words Title{"Protokol o nastavení matematického členu RD14",
                             "Configuration report of the RD14 mathematical unit"};
inline constexpr Words Program{"Program", "Program"};
// The program and its version follow.
inline constexpr Words ProgramVersion{"Nastavovací program BH35_Q pro RD14 ver. ",
                                      "Configuration program BH35_Q for RD14 ver. "};
inline constexpr Words Date{"Datum a čas", "Date and time"};
inline constexpr Words Port{"Port", "Port"};
inline constexpr Words Unit{"Matematický člen", "Unit"};
inline constexpr Words Temperature{"Teplota", "Temperature"};
inline constexpr Words Settings{"Nastavení", "Settings"};
inline constexpr Words Tag{"Označení", "Tag"};
inline constexpr Words Record{"Záznam v historii č.", "History record no."};
// The record's hash, shortened, to check a printed report against the history.
inline constexpr Words Hash{"Otisk záznamu", "Record hash"};
inline constexpr Words AsFound{"Původní stav", "As found"};
inline constexpr Words AsLeft{"Ponechaný stav", "As left"};
inline constexpr Words Technician{"Technik", "Technician"};
inline constexpr Words Customer{"Zákazník", "Customer"};
inline constexpr Words Signature{"jméno, datum a podpis", "name, date and signature"};
// The heading of the signal path's picture: the window's tab of that name.
inline constexpr Words SignalPath{"Nastavení signálů", "Signal Configuration"};
}  // namespace ReportWords
