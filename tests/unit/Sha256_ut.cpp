/*
 * Checks the SHA-256 code against four standard test vectors, both through the one-shot Sha256Hex
 * and through a Sha256 object fed the message piece by piece, so buffering across 64-byte blocks
 * must not change the digest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/Sha256.h"

namespace {

TEST(Sha256, StandardVectorsWhateverTheChunking) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        EXPECT_EQ(c.digest, Sha256Hex(c.message.data(), c.message.size()));
        // Fed in uneven pieces that straddle the 64-byte blocks.
        for (size_t piece : {1u, 7u, 63u, 65u, 4096u}) {
            Sha256 sha;
            // min shortens the last piece: a million bytes in 4096-byte pieces ends with a
            // 576-byte piece, and the empty message gets no Update call at all yet must still give
            // its digest.
            for (size_t at = 0; at < c.message.size(); at += piece)
                sha.Update(c.message.data() + at, std::min(piece, c.message.size() - at));
            EXPECT_EQ(c.digest, sha.HexDigest()) << "pieces of " << piece;
        }
    }
}

}  // namespace
