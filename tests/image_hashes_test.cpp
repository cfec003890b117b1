// The figures of an image (image_hashes.hpp) against the published test
// vectors: RFC 1321's for MD5, FIPS 180's for SHA-1 ("abc", the 448-bit
// message and a million 'a'), and the check value of CRC-32 ("123456789"
// gives CBF43926). Each is also fed in pieces of every length around its
// 64-byte blocks, which must change nothing, and the CRCs of two strings
// must combine into that of both. The patch's notes quote the names that a
// command line would split. lbarepack's figures against md5sum,
// sha1sum and zlib's CRC-32 are checked end to end in patch_map_test.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <string>
#include <tuple>

#include "image_hashes.hpp"
#include "patch_notes.hpp"

using namespace drovenna;

namespace {

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
std::int64_t size_of(const std::string& s) { return static_cast<std::int64_t>(s.size()); }

// The message fed `piece` bytes at a time (all at once for 0).
std::string md5_hex(const std::string& message, std::int64_t piece = 0) {
    md5_state state;
    if (piece == 0) piece = std::max<std::int64_t>(size_of(message), 1);
    for (std::int64_t at = 0; at < size_of(message); at += piece) {
        md5_add(state, bytes_of(message) + at, std::min(piece, size_of(message) - at));
    }
    const md5_digest d = md5_end(state);
    return digest_text(d.data(), d.size());
}

std::string sha1_hex(const std::string& message, std::int64_t piece = 0) {
    sha1_state state;
    if (piece == 0) piece = std::max<std::int64_t>(size_of(message), 1);
    for (std::int64_t at = 0; at < size_of(message); at += piece) {
        sha1_add(state, bytes_of(message) + at, std::min(piece, size_of(message) - at));
    }
    const sha1_digest d = sha1_end(state);
    return digest_text(d.data(), d.size());
}

std::uint32_t crc_of(const std::string& message) { return crc32(0, bytes_of(message), size_of(message)); }

TEST(ImageHashes, Md5OfRfc1321) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [message, digest] : vectors) EXPECT_EQ(md5_hex(message), digest) << '"' << message << '"';
}

TEST(ImageHashes, Sha1OfFips180) {
    EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(sha1_hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const std::string million(1000000, 'a');
    EXPECT_EQ(sha1_hex(million), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(md5_hex(million), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(ImageHashes, Crc32CheckValueAndEdges) {
    EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc_of(""), 0u);
    EXPECT_EQ(crc_of("a"), 0xE8B7BE43u);
    EXPECT_EQ(crc_of(std::string(32, '\0')), 0x190A55ADu);
    EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(crc32_text(0x0000ABCDu), "0000abcd");
}

// Pieces of every length from 1 to 130 bytes: a block split anywhere,
// pending bytes that complete a block or not, and the padding that takes
// a block of its own (a message of 56 to 63 bytes mod 64).
TEST(ImageHashes, PiecesOfAnyLengthGiveTheSameDigests) {
    std::string message;
    for (int i = 0; i < 1000; ++i) message += static_cast<char>(i * 7 + i / 13);
    const std::string md5 = md5_hex(message), sha1 = sha1_hex(message);
    const std::uint32_t crc = crc_of(message);
    for (std::int64_t piece = 1; piece <= 130; ++piece) {
        EXPECT_EQ(md5_hex(message, piece), md5) << piece;
        EXPECT_EQ(sha1_hex(message, piece), sha1) << piece;
        std::uint32_t pieces = 0;
        for (std::int64_t at = 0; at < size_of(message); at += piece) {
            pieces = crc32(pieces, bytes_of(message) + at, std::min(piece, size_of(message) - at));
        }
        EXPECT_EQ(pieces, crc) << piece;
    }
}

// The CRC-32 bit by bit, as its definition says: the reference for the
// tables and for the processor's carry-less folding of long runs.
std::uint32_t crc_bit_by_bit(const unsigned char* bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

// Every length around the folds' steps (16 and 64 bytes), from every
// alignment, and long runs: where the processor folds, and where the
// tables take the rest.
TEST(ImageHashes, Crc32OfLongRunsAtEveryLengthAndAlignment) {
    std::string message(70000, '\0');
    for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>((i * 2654435761u) >> 13);
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    for (std::size_t at = 0; at < 17; ++at) {
        for (std::size_t count = 0; count < 300; ++count) {
            ASSERT_EQ(crc32(0, bytes + at, static_cast<std::int64_t>(count)), crc_bit_by_bit(bytes + at, count))
                << at << " " << count;
        }
    }
    for (std::size_t count : {std::size_t{4096}, std::size_t{65536 + 15}, message.size() - 3}) {
        EXPECT_EQ(crc32(0, bytes + 3, static_cast<std::int64_t>(count)), crc_bit_by_bit(bytes + 3, count)) << count;
    }
    // Carried on from a CRC of earlier bytes.
    const std::uint32_t first = crc32(0, bytes, 1000);
    EXPECT_EQ(crc32(first, bytes + 1000, 5000), crc_bit_by_bit(bytes, 6000));
}

// The padding at the lengths where it fits in the last block or takes one
// of its own (digests as Python's hashlib gives them).
TEST(ImageHashes, PaddingAtTheBlockEdges) {
    const std::tuple<int, std::string, std::string> vectors[] = {
        {55, "04364420e25c512fd958a70738aa8f72", "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
        {56, "668a72d5ba17f08e62dabcafad6db14b", "901305367c259952f4e7af8323f480d59f81335b"},
        {63, "7dc2ca208106a2f703567bdff99d8981", "0ddc4e0cccd9a12850deb5abb0853a4425559fec"},
        {64, "c1bb4f81d892b2d57947682aeb252456", "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
        {119, "ab347a5f68c8a443cfcddc633f12c24f", "4300320394f7ee239bcdce7d3b8bcee173a0cd5c"},
        {120, "fb98667f98096de92620b64f46e1c5b5", "ceb2821639c4b6dcb10bce0e522ca2e608ce056d"},
    };
    for (const auto& [length, md5, sha1] : vectors) {
        const std::string message(static_cast<std::size_t>(length), 'x');
        EXPECT_EQ(md5_hex(message), md5) << length;
        EXPECT_EQ(sha1_hex(message), sha1) << length;
    }
}

TEST(ImageHashes, Crc32Combines) {
    const std::string a = "1234", b = "56789";
    EXPECT_EQ(crc32_combine(crc_of(a), crc_of(b), size_of(b)), 0xCBF43926u);
    EXPECT_EQ(crc32_combine(crc_of("123456789"), 0, 0), 0xCBF43926u);
    std::string big(300000, 'q');
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>(i);
    for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{299999}}) {
        EXPECT_EQ(crc32_combine(crc_of(big.substr(0, split)), crc_of(big.substr(split)),
                                size_of(big) - static_cast<std::int64_t>(split)),
                  crc_of(big))
            << split;
    }
}

// The command in the notes runs as written: a name with a space or a
// character that a shell or cmd.exe reads is quoted, others are not.
TEST(PatchNotes, TheCommandQuotesWhatAShellWouldSplit) {
    const image_hashes base{10, 0xCBF43926u, {}, {}}, result{20, 1, {}, {}};
    const std::pair<std::string, std::string> names[] = {
        {"game.iso", "game.iso"},
        {"my game.iso", "\"my game.iso\""},
        {"game (EU).bin", "\"game (EU).bin\""},
        {"a&b.iso", "\"a&b.iso\""},
    };
    for (const auto& [name, word] : names) {
        const std::string text = patch_notes_text(name, base, "p.vcdiff", "new.iso", result, false);
        EXPECT_NE(text.find("\n  xdelta3 -d -s " + word + " p.vcdiff new.iso\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\n  " + name + "\n    size:   10 bytes\n    CRC-32: cbf43926\n"), std::string::npos);
    }
}

}  // namespace
