// The PostgreSQL the tests start (scripts/pg-test-server.sh through TestPgServer) lets in
// no one without a password: on a shared machine any local user could otherwise reach its
// socket and be its superuser. The superuser's password is drawn for each server and kept in
// a pgpass file of mode 0600; the socket's folder is of mode 0700; nothing is trusted.
#include "support/pg_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The permission bits of a file or folder, as chmod takes them.
unsigned modeOf(const fs::path& path)
{
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
}

// The lines of pg_hba.conf that are rules (neither comment nor blank).
std::vector<std::string> hbaRules(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> rules;
    for (std::string line; std::getline(in, line);)
        if (line.find_first_not_of(" \t") != std::string::npos && line[line.find_first_not_of(" \t")] != '#')
            rules.push_back(line);
    return rules;
}

}  // namespace

TEST(TestServer, TheSuperuserNeedsThePasswordDrawnForItsServer)
{
    TestPgServer first, second;
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    EXPECT_EQ(TestPgServer::sql(first.admin("postgres"), "SELECT 1"), "");

    // Each server's password is its own: the other's file does not open it.
    std::ifstream firstFile(first.adminPassFile()), secondFile(second.adminPassFile());
    std::stringstream firstLine, secondLine;
    firstLine << firstFile.rdbuf();
    secondLine << secondFile.rdbuf();
    EXPECT_NE(firstLine.str(), secondLine.str());

    const std::string port = std::to_string(first.port());
    struct Case {
        const char* name;
        std::string address;
        const char* message;  // in the server's or the client's refusal
    };
    const Case refused[] = {
        {"the socket, no password", first.adminWithoutPassword("postgres"), "no password supplied"},
        {"the socket, the other server's password", first.adminWithoutPassword("postgres") + " passfile=" +
                                                        second.adminPassFile().string(),
         "password authentication failed"},
        {"TCP, no password", "host=127.0.0.1 port=" + port + " user=admin dbname=postgres sslmode=disable passfile=" +
                                 (first.adminPassFile().parent_path() / "none.pgpass").string(),
         "no password supplied"},
        {"TCP, a wrong password", "host=127.0.0.1 port=" + port + " user=admin dbname=postgres sslmode=disable "
                                  "password=admin",
         "password authentication failed"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const std::string error = TestPgServer::sql(c.address, "SELECT 1");
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }

    // The password's file is the caller's alone, and the socket's folder the server's user's.
    EXPECT_EQ(modeOf(first.adminPassFile()), 0600u);
    EXPECT_EQ(modeOf(first.socketFolder()), 0700u);
    // No rule lets anyone in without a password.
    const std::vector<std::string> rules = hbaRules(first.socketFolder().parent_path() / "data" / "pg_hba.conf");
    ASSERT_FALSE(rules.empty());
    for (const std::string& rule : rules) {
        EXPECT_EQ(rule.find("trust"), std::string::npos) << rule;
        EXPECT_NE(rule.find("scram-sha-256"), std::string::npos) << rule;
    }
}
