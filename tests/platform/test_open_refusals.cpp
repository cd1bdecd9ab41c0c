// Why the system refuses a port, as the kinds the program turns into its messages.
#include "core/serial/posix_serial.h"
#include "core/sim/pty_unit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::optional<ComErrorKind> refusalOf(const std::string& device)
{
    PosixSerial port;
    try {
        port.open(device);
    } catch (const EComError& e) {
        return e.kind();
    }
    port.close();
    return std::nullopt;
}

TEST(OpenRefusals, KindFromTheSystemsError)
{
    const std::pair<int, ComErrorKind> cases[] = {
        {ENOENT, ComErrorKind::Missing}, {ENXIO, ComErrorKind::Missing}, {ENODEV, ComErrorKind::Missing},
        {EACCES, ComErrorKind::Denied},  {EPERM, ComErrorKind::Denied},  {EBUSY, ComErrorKind::Busy},
        {EIO, ComErrorKind::Other},
    };
    for (auto [error, kind] : cases)
        EXPECT_EQ(OpenErrorKind(error), kind) << error;
}

TEST(OpenRefusals, RealDevices)
{
    PtyUnit unit;
    const std::string file = ::testing::TempDir() + "bh35q-not-a-port";
    std::ofstream(file) << "x";
    EXPECT_EQ(refusalOf("/dev/bh35q-no-such-port"), ComErrorKind::Missing);
    EXPECT_EQ(refusalOf("/dev/null"), ComErrorKind::NotSerial);
    EXPECT_EQ(refusalOf(file), ComErrorKind::NotSerial);
    EXPECT_EQ(refusalOf(unit.path()), std::nullopt);

    PosixSerial holder;
    holder.open(unit.path());
    EXPECT_EQ(refusalOf(unit.path()), ComErrorKind::Busy);
    std::remove(file.c_str());
}

// A device node of mode 000, opened by a user without privileges. Root passes any mode,
// so as root the open runs in a child that has given up root first.
TEST(OpenRefusals, PermissionDenied)
{
    PtyUnit unit;
    struct stat st {};
    ASSERT_EQ(::stat(unit.path().c_str(), &st), 0);
    ASSERT_EQ(::chmod(unit.path().c_str(), 0), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(2);
        ::_exit(refusalOf(unit.path()) == ComErrorKind::Denied ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::chmod(unit.path().c_str(), st.st_mode & 07777);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
