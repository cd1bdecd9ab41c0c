#pragma once
// The web view's words, Czech and English (language 0 and 1, as the window's), and the
// choice of a language from a request's Accept-Language. "%1", "%2"... are filled in.

#include "core/unit/setting_words.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace WebWords {
inline constexpr Words AppTitle{"Historie nastavení RD14", "RD14 commissioning history"};
inline constexpr Words SignIn{"Přihlášení", "Sign in"};
inline constexpr Words SignInButton{"Přihlásit", "Sign in"};
inline constexpr Words Login{"Uživatel", "User name"};
inline constexpr Words Password{"Heslo", "Password"};
inline constexpr Words SignOut{"Odhlásit", "Sign out"};
inline constexpr Words SignedInAs{"Přihlášen: %1", "Signed in: %1"};
inline constexpr Words WrongPassword{"Uživatel nebo heslo nesouhlasí.", "The user name or password is wrong."};
inline constexpr Words NotAReader{"Tento uživatel nemá právo číst historii.", "This user may not read the history."};
inline constexpr Words TooManyAttempts{"Příliš mnoho neúspěšných pokusů o přihlášení. Zkuste to znovu za minutu.",
                                       "Too many failed attempts to sign in. Try again in a minute."};
inline constexpr Words DatabaseAway{"Databáze historie není dostupná. Zkuste to znovu později.",
                                    "The history's database cannot be reached. Try again later."};
inline constexpr Words ConnectionLost{"Spojení s databází se přerušilo. Přihlaste se znovu.",
                                      "The connection to the database was lost. Sign in again."};
inline constexpr Words SignedOut{"Byli jste odhlášeni.", "You have signed out."};
inline constexpr Words Expired{"Přihlášení vypršelo. Přihlaste se znovu.", "The session has expired. Sign in again."};
inline constexpr Words FormExpired{"Formulář vypršel. Odešlete ho znovu.", "The form has expired. Send it again."};
inline constexpr Words Records{"Záznamy", "Records"};
inline constexpr Words Search{"Hledat", "Search"};
inline constexpr Words Tag{"Označení", "Tag"};
inline constexpr Words Port{"Port", "Port"};
inline constexpr Words StationOrHost{"Stanice nebo počítač", "Station or host"};
inline constexpr Words Result{"Výsledek", "Result"};
inline constexpr Words From{"Od", "From"};
inline constexpr Words To{"Do", "To"};
inline constexpr Words Filter{"Filtrovat", "Filter"};
inline constexpr Words ClearFilter{"Zrušit filtr", "Clear the filter"};
inline constexpr Words AnyResult{"jakýkoli", "any"};
inline constexpr Words NotDone{"vše kromě hotových", "all but done"};
inline constexpr Words Done{"hotovo", "done"};
inline constexpr Words Failed{"selhalo", "failed"};
inline constexpr Words ReadBackDiffers{"přečteno jinak", "read back different"};
inline constexpr Words Open{"neuzavřeno", "open"};
inline constexpr Words Written{"zapsáno", "written"};
inline constexpr Words Received{"Přijato serverem", "Received by the server"};
inline constexpr Words Started{"Začátek na stanici", "Started on the bench"};
inline constexpr Words Ended{"Konec", "Ended"};
inline constexpr Words Host{"Počítač", "Host"};
inline constexpr Words Station{"Stanice", "Station"};
inline constexpr Words Changes{"Změny", "Changes"};
inline constexpr Words Record{"Záznam", "Record"};
// %1 the first shown, %2 the last, %3 all that match.
inline constexpr Words Shown{"%1–%2 z %3", "%1–%2 of %3"};
inline constexpr Words NoRecords{"Žádné záznamy.", "No records."};
inline constexpr Words Next{"Další", "Next"};
inline constexpr Words FirstPage{"Na začátek", "First page"};
inline constexpr Words ExportCsv{"Export do CSV", "Export to CSV"};
// %1 the record's number, %2 its host (or station).
inline constexpr Words RecordTitle{"Záznam č. %1 – %2", "Record no. %1 – %2"};
inline constexpr Words Operator{"Technik", "Operator"};
inline constexpr Words Tool{"Program", "Tool"};
inline constexpr Words Version{"Verze", "Version"};
inline constexpr Words Command{"Příkaz", "Command"};
inline constexpr Words Adapter{"Převodník", "Adapter"};
inline constexpr Words Location{"Umístění", "Location"};
inline constexpr Words Unit{"Matematický člen", "Unit"};
inline constexpr Words Firmware{"Firmware", "Firmware"};
inline constexpr Words Temperature{"Teplota", "Temperature"};
inline constexpr Words Error{"Chyba", "Error"};
inline constexpr Words Setting{"Nastavení", "Setting"};
inline constexpr Words Settings{"Nastavení", "Settings"};
inline constexpr Words AsFound{"Původní stav", "As found"};
inline constexpr Words AsLeft{"Ponechaný stav", "As left"};
inline constexpr Words Changed{"změněno", "changed"};
inline constexpr Words Writes{"Zápisy", "Writes"};
inline constexpr Words NoWrites{"Žádné zápisy.", "No writes."};
inline constexpr Words WriteFrom{"Z", "From"};
inline constexpr Words WriteTo{"Na", "To"};
inline constexpr Words Outcome{"Výsledek", "Outcome"};
inline constexpr Words ReadBack{"Přečteno zpět", "Read back"};
inline constexpr Words Files{"Soubory", "Files"};
inline constexpr Words FileName{"Soubor", "File"};
inline constexpr Words Hash{"Otisk záznamu (SHA-256)", "The record's hash (SHA-256)"};
inline constexpr Words Chain{"Řetězec záznamů stanice", "The station's chain of records"};
inline constexpr Words ChainVerified{"ověřen", "verified"};
// %1 what the server found.
inline constexpr Words ChainBroken{"porušen: %1", "broken: %1"};
inline constexpr Words NotChained{"záznam není v řetězci", "the record is not chained"};
// What the server found wrong in a record's chain; %1 the place in the chain it concerns.
inline constexpr Words ChainContent{"jeho obsah na serveru nedává jeho otisk",
                                    "its content on the server does not give its hash"};
inline constexpr Words ChainFirst{"je první v řetězci, a přesto navazuje na jiný záznam",
                                  "it is the first of its chain and follows another record"};
inline constexpr Words ChainMissingBefore{"záznam %1 řetězce před ním na serveru chybí",
                                          "record %1 of the chain, before it, is missing on the server"};
inline constexpr Words ChainNotFollowing{"nenavazuje na záznam %1 řetězce před ním",
                                         "it does not follow record %1 of the chain, before it"};
inline constexpr Words ChainNotFollowed{"záznam %1 řetězce po něm na něj nenavazuje",
                                        "record %1 of the chain, after it, does not follow it"};
inline constexpr Words ChainMissingAfter{"záznam %1 řetězce po něm na serveru chybí",
                                         "record %1 of the chain, after it, is missing on the server"};
inline constexpr Words ChainHead{"server převzal na jeho místo v řetězci jiný otisk",
                                 "the server took another hash into the chain at its place"};
inline constexpr Words Certificate{"Protokol (PDF)", "Certificate (PDF)"};
inline constexpr Words TagTitle{"Označení %1", "Tag %1"};
inline constexpr Words Visits{"Návštěvy, od nejstarší", "Visits, oldest first"};
// %1 shown, %2 all the tag's records.
inline constexpr Words NewestOf{"posledních %1 z %2", "the newest %1 of %2"};
inline constexpr Words NoChanges{"beze změn", "no changes"};
inline constexpr Words Language{"Jazyk", "Language"};
inline constexpr Words Change{"Změnit", "Change"};
inline constexpr Words BadRequest{"Neplatný požadavek.", "Bad request."};
inline constexpr Words RequestTooLarge{"Požadavek je příliš velký.", "The request is too large."};
inline constexpr Words BadDate{"Datum se píše RRRR-MM-DD.", "A date is written YYYY-MM-DD."};
inline constexpr Words NotFound{"Taková stránka není.", "There is no such page."};
inline constexpr Words NoSuchRecord{"Takový záznam na serveru není.", "The server has no such record."};
inline constexpr Words MethodNotAllowed{"Tento způsob požadavku stránka nebere.", "The page does not take this method."};
inline constexpr Words Busy{"Předchozí požadavek ještě běží. Zkuste to za chvíli.",
                            "An earlier request is still running. Try again in a moment."};
inline constexpr Words ServerRefused{"Server historie požadavek odmítl: %1", "The history server refused: %1"};
inline constexpr Words ServerFailed{"Server historie selhal: %1", "The history server failed: %1"};
inline constexpr Words InternalError{"Požadavek se nepodařilo vyřídit.", "The request could not be handled."};
inline constexpr Words CertificateFailed{"Protokol nelze vytvořit.", "The certificate cannot be made."};
}  // namespace WebWords

// The text in `language` with %1, %2... replaced by the values in order.
std::string WordsIn(const Words& words, int language, std::initializer_list<std::string_view> values = {});

// 0 (Czech) or 1 (English) from an Accept-Language header: the language of the highest
// weight among Czech and English; English when neither is asked for.
int LanguageOfAcceptLanguage(std::string_view header);
// "cs" or "en".
const char* LanguageCode(int language);
// 0, 1 or -1 for a code that is neither.
int LanguageOfCode(std::string_view code);

// 13402 as "13 402" (Czech, with a no-break space) or "13,402" (English).
std::string NumberText(std::int64_t n, int language);
