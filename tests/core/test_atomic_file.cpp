// Writing a file atomically: the target is replaced whole or left as it was, on Linux and
// (in the MinGW build, under Wine) on Windows, where a plain rename does not replace.
#include "core/files/atomic_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("bh35q-atomic-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static std::string contents(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The names in the folder, as UTF-8.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            found.push_back(PathToUtf8(e.path().filename()));
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path dir;
};

// The second write over one file replaces it (std::rename on Windows refuses), and no
// part file stays behind.
TEST_F(AtomicFile, ReplacesAnExistingFile)
{
    const fs::path target = dir / "rd14.json";
    ASSERT_TRUE(WriteFileAtomically(target, "first, and longer than the second").ok());
    const FileWriteResult second = WriteFileAtomically(target, "second");
    ASSERT_TRUE(second.ok()) << FileWriteText(second);
    EXPECT_EQ(contents(target), "second");
    EXPECT_EQ(names(), std::vector<std::string>{"rd14.json"});
}

// A name typed in Czech reaches the disk as typed, from UTF-8 text.
TEST_F(AtomicFile, TakesUtf8Names)
{
    const std::string name = "\xC4\x8D" "erpadlo \xC5\xBElut\xC3\xA9.json";  // čerpadlo žluté.json
    ASSERT_TRUE(WriteFileAtomically(PathFromUtf8(PathToUtf8(dir) + "/" + name), "{}").ok());
    EXPECT_EQ(names(), std::vector<std::string>{name});
}

// A failure leaves the target as it was and no part file.
TEST_F(AtomicFile, AFailureLeavesTheTargetAsItWas)
{
    const FileWriteResult missing = WriteFileAtomically(dir / "no-such-folder" / "rd14.json", "x");
    EXPECT_EQ(missing.fault, FileWriteFault::CannotCreate);
    EXPECT_FALSE(missing.systemMessage.empty());
    EXPECT_EQ(FileWriteText(missing).rfind("cannot create the file: ", 0), 0u);

    // A folder in the target's place, holding a file: it cannot be replaced.
    const fs::path folder = dir / "taken";
    fs::create_directories(folder);
    std::ofstream(folder / "inside") << "kept";
    const FileWriteResult taken = WriteFileAtomically(folder, "x");
    EXPECT_EQ(taken.fault, FileWriteFault::CannotReplace);
    EXPECT_EQ(contents(folder / "inside"), "kept");
    EXPECT_EQ(names(), std::vector<std::string>{"taken"});
}

}  // namespace
