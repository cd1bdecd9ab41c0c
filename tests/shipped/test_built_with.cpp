// The table of libraries the programs show (--version --verbose, the About box) agrees with the
// bill of materials written from the same configure step, and with the libraries as they run.
#include "core/about/built_with.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#ifdef BH35Q_WITH_LIBPQ
#include <libpq-fe.h>
#endif

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace {

// Reads the file anew for each test that calls it, so no test depends on another's copy. A file
// that cannot be opened and text that is not JSON both throw, which GoogleTest reports as a
// failure of the calling test.
nlohmann::json ReadBom()
{
    std::ifstream in(BH35Q_BOM_PATH, std::ios::binary);
    if (!in)
        throw std::runtime_error("no bill of materials at " BH35Q_BOM_PATH);
    return nlohmann::json::parse(in);
}

// A component's property of that name, or "".
std::string Property(const nlohmann::json& component, const std::string& name)
{
    // A component without properties yields an empty array, so the loop is skipped. With a
    // repeated name the first value is returned.
    for (const auto& p : component.value("properties", nlohmann::json::array()))
        if (p.at("name") == name)
            return p.at("value");
    return {};
}

// The purl of a Debian source package, "+" percent-encoded as the purl's version must be.
std::string SourcePurl(std::string_view source, std::string_view version)
{
    std::string encoded;
    for (char c : version)
        encoded += c == '+' ? std::string("%2B") : std::string(1, c);
    return "pkg:deb/debian/" + std::string(source) + "@" + encoded + "?arch=source";
}

// The pointer leads into the caller's document, which must outlive it and stay unchanged; null
// means no component has that name.
const nlohmann::json* ComponentNamed(const nlohmann::json& bom, std::string_view name)
{
    for (const auto& c : bom.at("components"))
        if (c.at("name") == name)
            return &c;
    return nullptr;
}

}  // namespace

// SQLITE_VERSION comes from the header and sqlite3_libversion() from the library in use, so a
// build that mixes two installations fails one of the comparisons.
TEST(BuiltWith, SqliteIsTheOneCompiledAgainstAndRunning)
{
    const BuiltComponent* sqlite = FindBuiltComponent("SQLite");
    ASSERT_NE(sqlite, nullptr);
    EXPECT_EQ(sqlite->version, SQLITE_VERSION);
    EXPECT_EQ(sqlite->version, sqlite3_libversion());
}

#ifdef BH35Q_WITH_LIBPQ
// libpq reports its version as a number, so the text in the table is compared through the
// conversion that the next test covers.
TEST(BuiltWith, LibpqIsTheOneRunning)
{
    const BuiltComponent* libpq = FindBuiltComponent("libpq");
    ASSERT_NE(libpq, nullptr);
    EXPECT_EQ(libpq->version, PostgresVersionText(PQlibVersion()));
    // And what it uses for TLS is in the table too.
    EXPECT_NE(FindBuiltComponent("OpenSSL"), nullptr);
}
#endif

TEST(BuiltWith, PostgresVersionNumbersReadAsPostgresWritesThem)
{
    // From version 10 on the last four digits are the minor number: 150018 is 15 * 10000 + 18,
    // hence "15.18". Before that there are three parts of two digits: 90605 is 9, 06 and 05, hence
    // "9.6.5". 100000 is the first number of the newer form and must give two parts.
    const std::pair<int, const char*> cases[] = {
        {150018, "15.18"}, {170002, "17.2"}, {100000, "10.0"}, {90605, "9.6.5"}, {90224, "9.2.24"}};
    for (const auto& [number, text] : cases)
        EXPECT_EQ(PostgresVersionText(number), text) << number;
}

TEST(BuiltWith, EveryLibraryHasAVersionAndItsSource)
{
    ASSERT_FALSE(BuiltComponents().empty());
    std::set<std::string_view> names;
    for (const BuiltComponent& c : BuiltComponents()) {
        // The second member of insert's result is false for a name already in the set. Names must
        // be unique because the other tests look libraries up by name.
        EXPECT_TRUE(names.insert(c.name).second) << "twice: " << c.name;
        EXPECT_FALSE(c.version.empty()) << c.name;
#ifdef BH35Q_FROM_DEBIAN
        EXPECT_FALSE(c.debianSource.empty()) << c.name;
        EXPECT_FALSE(c.debianVersion.empty()) << c.name;
#endif
    }
    EXPECT_NE(FindBuiltComponent("nlohmann/json"), nullptr);
}

TEST(BillOfMaterials, IsCycloneDx15WithTheProgramAndWhatItDependsOn)
{
    const nlohmann::json bom = ReadBom();
    EXPECT_EQ(bom.at("bomFormat"), "CycloneDX");
    EXPECT_EQ(bom.at("specVersion"), "1.5");
    EXPECT_EQ(bom.at("version"), 1);
    // regex_match has to cover the whole string, so extra text around the identifier fails, as do
    // capital hexadecimal digits.
    EXPECT_TRUE(std::regex_match(bom.at("serialNumber").get<std::string>(),
                                 std::regex("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_TRUE(std::regex_match(bom.at("metadata").at("timestamp").get<std::string>(),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")));
    const nlohmann::json& program = bom.at("metadata").at("component");
    EXPECT_EQ(program.at("type"), "application");
    EXPECT_EQ(program.at("name"), "BH35_Q");
    const std::string programRef = program.at("bom-ref");

    // Every component has what CycloneDX requires and a reference of its own, and the
    // program depends on each.
    std::set<std::string> refs;
    for (const auto& c : bom.at("components")) {
        EXPECT_TRUE(c.contains("type") && c.contains("name") && c.contains("version")) << c.dump();
        EXPECT_TRUE(refs.insert(c.at("bom-ref").get<std::string>()).second) << c.dump();
    }
    // The dependencies are flat: one entry, the program's own, with no entries for what the
    // libraries depend on in turn.
    ASSERT_EQ(bom.at("dependencies").size(), 1u);
    EXPECT_EQ(bom.at("dependencies")[0].at("ref"), programRef);
    std::set<std::string> dependsOn;
    for (const auto& ref : bom.at("dependencies")[0].at("dependsOn"))
        dependsOn.insert(ref.get<std::string>());
    // Comparing sets ignores order and catches both directions: a component the program does not
    // refer to, and a reference to a component that is not listed.
    EXPECT_EQ(dependsOn, refs);
}

TEST(BillOfMaterials, ListsEveryLibraryAsTheProgramsShowIt)
{
    const nlohmann::json bom = ReadBom();
    for (const BuiltComponent& row : BuiltComponents()) {
        const nlohmann::json* c = ComponentNamed(bom, row.name);
        ASSERT_NE(c, nullptr) << row.name;
        EXPECT_EQ(c->at("version"), row.version) << row.name;
        // Property gives "" for a missing property, so a library with empty Debian fields in the
        // table agrees with a component that has no such properties.
        EXPECT_EQ(Property(*c, "debian:source"), row.debianSource) << row.name;
        EXPECT_EQ(Property(*c, "debian:source-version"), row.debianVersion) << row.name;
        if (!row.debianSource.empty()) {
            EXPECT_EQ(c->value("purl", ""), SourcePurl(row.debianSource, row.debianVersion)) << row.name;
        }
    }
    // And nothing besides them but the Debian packages the programs depend on.
    for (const auto& c : bom.at("components")) {
        const std::string ref = c.at("bom-ref");
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. References starting with "deb:" are held to the package relation, and the
        // remaining components must be in the table.
        if (ref.rfind("deb:", 0) == 0) {
            EXPECT_EQ(Property(c, "bh35q:relation"), "Depends of the Debian package") << c.dump();
            EXPECT_TRUE(c.value("purl", "").starts_with("pkg:deb/debian/" + c.at("name").get<std::string>() + "@"))
                << c.dump();
        } else {
            EXPECT_NE(FindBuiltComponent(c.at("name").get<std::string>()), nullptr) << c.dump();
        }
    }
}

#ifdef BH35Q_OLDER_SOURCES_PATH
TEST(BillOfMaterials, NamesEachLibraryBuiltFromAnOlderSourceThanAptLists)
{
    // "openssl: built from 3.0.20-1~deb12u2, not from the newest source apt lists,
    // 3.0.22-1~deb12u2 (not downloadable: 3.0.22-1~deb12u2)", one a line; none, no file.
    std::map<std::string, std::string> newest;  // source package: its newest version
    // Without the file the stream fails, the loop does not run and the map stays empty; the second
    // half then demands that no component carries a note.
    std::ifstream in(BH35Q_OLDER_SOURCES_PATH);
    // The groups are source package, version built and newest version. The line quoted above gives
    // "openssl", "3.0.20-1~deb12u2" and "3.0.22-1~deb12u2".
    const std::regex line_form("([^:]+): built from ([^,]+), not from the newest source apt lists, ([^ ]+) .*");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
        newest[m[1]] = m[3];
        const BuiltComponent* built = nullptr;
        // Several libraries may come from one source package; the last of them in the table is the
        // one whose version is compared.
        for (const BuiltComponent& c : BuiltComponents())
            if (c.debianSource == m[1].str())
                built = &c;
        ASSERT_NE(built, nullptr) << line;
        EXPECT_EQ(built->debianVersion, m[2].str()) << line;
    }
    const nlohmann::json bom = ReadBom();
    for (const auto& c : bom.at("components")) {
        const std::string note = Property(c, "bh35q:newer-source-not-built");
        // A component with no Debian source looks up "", which the map cannot hold because the
        // pattern needs at least one character before the colon. It is therefore expected to have
        // no note.
        const auto older = newest.find(Property(c, "debian:source"));
        if (older == newest.end() || c.at("bom-ref").get<std::string>().starts_with("deb:"))
            EXPECT_EQ(note, "") << c.dump();
        else
            EXPECT_TRUE(note.starts_with(older->second + " ")) << c.dump();
    }
}
#endif

TEST(BuiltWith, VerboseVersionListsEveryLibraryAndNotesOneRunningOtherwise)
{
    const std::string text = VerboseVersionText("bh35q-cli 9.9", RunningLibraries());
    EXPECT_TRUE(text.starts_with("bh35q-cli 9.9\n")) << text;
    for (const BuiltComponent& c : BuiltComponents()) {
        std::string row = std::string(c.name);
        // The line break and two spaces tie the match to the start of a row, and the space after
        // the name excludes longer names.
        const std::size_t at = text.find("\n  " + row + " ");
        ASSERT_NE(at, std::string::npos) << row << " in:\n" << text;
        // The row starts one past the line break found and ends before the next one. On a last
        // line without a break, find gives npos and substr cuts the excessive length at the end of
        // the text.
        const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(" " + std::string(c.version)), std::string::npos) << line;
        if (!c.debianSource.empty()) {
            EXPECT_NE(line.find("Debian " + std::string(c.debianSource) + " " + std::string(c.debianVersion)),
                      std::string::npos)
                << line;
        }
    }
    EXPECT_NE(text.find("Running: SQLite " + std::string(sqlite3_libversion())), std::string::npos) << text;
    EXPECT_EQ(text.find("(built with"), std::string::npos) << text;

    // A library running in another version than the build found is noted as such.
    const std::string other = VerboseVersionText("x", {{"SQLite", "0.0.1"}});
    EXPECT_NE(other.find("Running: SQLite 0.0.1 (built with " + std::string(SQLITE_VERSION) + ")"),
              std::string::npos)
        << other;
}
