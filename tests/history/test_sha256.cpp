// SHA-256 against the known vectors of FIPS 180-4, fed whole and in pieces, and of a file.
#include "core/history/history_recorder.h"
#include "core/history/sha256.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

struct Vector {
    std::string message;
    const char* digest;
};

const Vector Vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, KnownVectorsWholeAndInPieces)
{
    for (const Vector& v : Vectors) {
        SCOPED_TRACE(v.message.substr(0, 20));
        EXPECT_EQ(Sha256Hex(v.message), v.digest);
        // Pieces that straddle the 64-byte blocks and the 56-byte padding boundary.
        for (std::size_t piece : {1u, 55u, 63u, 65u}) {
            Sha256 sha;
            for (std::size_t at = 0; at < v.message.size(); at += piece)
                sha.add(std::string_view(v.message).substr(at, piece));
            EXPECT_EQ(sha.hexDigest(), v.digest) << "pieces of " << piece;
        }
    }
}

TEST(Sha256, OfAFileAndOfNoFile)
{
    const auto path = std::filesystem::temp_directory_path() / "bh35q-sha256-test.json";
    std::ofstream(path, std::ios::binary) << "abc";
    EXPECT_EQ(FileSha256(path), Vectors[1].digest);
    std::filesystem::remove(path);
    EXPECT_EQ(FileSha256(path), "");
}

}  // namespace
