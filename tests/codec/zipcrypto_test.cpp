/*
 * Checks the ZipCrypto routines under test against ReferenceCipher, an independent bitwise
 * version. The tests cover key setup, the keystream byte, the 12-byte header check, block and byte
 * decryption, and archives written by the zip command. The helper encrypt lays out data as header
 * then payload, so check_crypt_header runs first and decrypt_block continues from the keys it
 * leaves.
 */
#include "codec/zipcrypto_internal.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "codec/crc32.h"
#include "harness.h"

namespace {

// A straightforward cipher written from the format's description, with a bitwise CRC
// step, to encrypt test data independently of the code under test.
struct ReferenceCipher {
    uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;

    // Reflected CRC step, one bit at a time: 0u - (c & 1) is all ones when the low bit is set and
    // zero otherwise, so the polynomial is XORed in without a branch.
    static uint32_t crc_step(uint32_t c, uint8_t b) {
        c ^= b;
        for (int i = 0; i < 8; i++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        return c;
    }
    void update(uint8_t p) {
        k0 = crc_step(k0, p);
        // k1 takes the low byte of the new k0 and then a multiply-add step, wrapping modulo 2^32.
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = crc_step(k2, static_cast<uint8_t>(k1 >> 24));
    }
    explicit ReferenceCipher(const std::string& password) {
        for (char c : password) update(static_cast<uint8_t>(c));
    }
    uint8_t encrypt(uint8_t p) {
        // Only the low 16 bits of k2 count, with bit 1 forced on.
        uint16_t t = static_cast<uint16_t>(k2 | 2);
        uint8_t c = p ^ static_cast<uint8_t>((static_cast<uint32_t>(t) * (t ^ 1)) >> 8);
        // The keys advance with the plain byte, so a decryptor must feed back each byte it
        // recovers.
        update(p);
        return c;
    }
};

// 12-byte header whose last plain byte is `check`, followed by `plain`, encrypted.
Bytes encrypt(const std::string& password, uint8_t check, const Bytes& plain) {
    ReferenceCipher cipher(password);
    Bytes out;
    // Eleven filler bytes, fixed so that every run encrypts the same data.
    for (int i = 0; i < 11; i++) out.push_back(cipher.encrypt(static_cast<uint8_t>(i * 37 + 5)));
    out.push_back(cipher.encrypt(check));
    for (uint8_t b : plain) out.push_back(cipher.encrypt(b));
    return out;
}

class ZipCrypto : public ::testing::Test {
protected:
    void SetUp() override { crc32_build_table(); }
};

TEST_F(ZipCrypto, KeysAfterInit) {
    struct Row {
        const char* password;
    } rows[] = {{""}, {"a"}, {"secret"}, {"\xE4\xF6\xFC pass"}};
    for (const Row& row : rows) {
        ReferenceCipher reference(row.password);
        keys_init(row.password);
        EXPECT_EQ(zip_keys.key0, reference.k0) << row.password;
        EXPECT_EQ(zip_keys.key1, reference.k1) << row.password;
        EXPECT_EQ(zip_keys.key2, reference.k2) << row.password;
    }
    // The empty password leaves the three starting constants untouched.
    keys_init("");
    EXPECT_EQ(zip_keys.key0, 0x12345678u);
    EXPECT_EQ(zip_keys.key1, 0x23456789u);
    EXPECT_EQ(zip_keys.key2, 0x34567890u);
}

TEST_F(ZipCrypto, KeystreamByteLeavesKeys) {
    zip_keys = ZipCryptoKeys{1, 2, 0xABCD1234u};
    // Worked: key2 0xABCD1234 gives t = 0x1236, and the low byte of (0x1236 * 0x1237) >> 8 is
    // 0xB5; reading it must not move the keys.
    uint32_t t = (0xABCD1234u | 2) & 0xFFFF;
    EXPECT_EQ(keystream_byte(), static_cast<uint8_t>((t * (t ^ 1)) >> 8));
    EXPECT_EQ(zip_keys.key0, 1u);
    EXPECT_EQ(zip_keys.key1, 2u);
    EXPECT_EQ(zip_keys.key2, 0xABCD1234u);
}

TEST_F(ZipCrypto, HeaderCheckAndData) {
    const Bytes plain = {'T', 'a', 'r', 'v', 'i', 'k', 0, 1, 2, 255};
    // Rows: matching password and check, the empty password, a check byte off by one, and a
    // password differing only in case; the last two must give -1.
    struct Row {
        const char* encrypted_with;
        const char* password;
        uint8_t check_written;
        uint8_t check_expected;
        int result;
    } rows[] = {
        {"secret", "secret", 0x8A, 0x8A, 0},
        {"", "", 0x00, 0x00, 0},
        {"secret", "secret", 0x8A, 0x8B, -1},
        {"secret", "Secret", 0x8A, 0x8A, -1},
    };
    for (const Row& row : rows) {
        Bytes data = encrypt(row.encrypted_with, row.check_written, plain);
        EXPECT_EQ(check_crypt_header(data.data(), row.password, row.check_expected), row.result)
            << row.password;
        // Only with the right password are the keys in step after the header, so mismatched rows
        // skip the data.
        if (std::string(row.encrypted_with) == row.password) {
            // The keys continue after the header: the data decrypts in place.
            decrypt_block(data.data() + ZIP_CRYPT_HEADER_SIZE, static_cast<uint32_t>(plain.size()));
            EXPECT_EQ(Bytes(data.begin() + ZIP_CRYPT_HEADER_SIZE, data.end()), plain);
        }
    }
}

TEST_F(ZipCrypto, ByteStepMatchesBlock) {
    Bytes data = encrypt("pw", 7, Bytes(300, 'x'));
    Bytes by_block = data;
    keys_init("pw");
    decrypt_block(by_block.data(), static_cast<uint32_t>(by_block.size()));
    keys_init("pw");
    for (uint8_t& b : data) b = decrypt_byte(b);
    EXPECT_EQ(data, by_block);
    EXPECT_EQ(Bytes(data.end() - 300, data.end()), Bytes(300, 'x'));
}

// Archives made by the zip command at test time: stored and deflated entries.
TEST_F(ZipCrypto, DecryptsArchivesOfTheZipCommand) {
    if (system("command -v zip >/dev/null 2>&1") != 0) GTEST_SKIP() << "zip not installed";
    char dir[] = "/tmp/codec_zipXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    Bytes original;
    // An eight-byte pattern whose byte values rise by one every 977 bytes, so the data is neither
    // constant nor random.
    for (int i = 0; i < 20000; i++) original.push_back(static_cast<uint8_t>("tarvik \n"[i % 8] + i / 977));
    FILE* f = fopen((d + "/data.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(original.data(), 1, original.size(), f);
    fclose(f);

    struct Row {
        const char* level;
        uint16_t method;
    } rows[] = {{"-0", 0}, {"-9", 8}};
    for (const Row& row : rows) {
        std::string zip = d + "/a" + row.level + ".zip";
        std::string cmd = "cd " + d + " && zip -q -P 'pass word' " + row.level + " " + zip + " data.bin";
        ASSERT_EQ(system(cmd.c_str()), 0);
        FILE* z = fopen(zip.c_str(), "rb");
        ASSERT_NE(z, nullptr);
        Bytes archive(1 << 20);
        archive.resize(fread(archive.data(), 1, archive.size(), z));
        fclose(z);
        auto u16 = [&](size_t at) { return static_cast<uint32_t>(archive[at] | archive[at + 1] << 8); };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        // Local header: signature, version, flags, method, time, date, CRC-32,
        // compressed size, size, name length, extra length.
        ASSERT_EQ(u32(0), 0x04034B50u);
        const uint32_t flags = u16(6);
        // Bit 0 of the flags marks the entry as encrypted.
        ASSERT_EQ(flags & 1, 1u);
        ASSERT_EQ(u16(8), row.method);
        // With bit 3 (a data descriptor) set, the check is the high byte of the time field at
        // offset 10; otherwise it is the top byte of the CRC-32 at 14.
        const uint8_t check = (flags & 8) ? static_cast<uint8_t>(u16(10) >> 8)
                                          : static_cast<uint8_t>(u32(14) >> 24);
        const uint32_t compressed = u32(18);
        // Data starts after the 30-byte fixed header, the name and the extra field; the compressed
        // size also counts the 12-byte encryption header.
        const size_t data_at = 30 + u16(26) + u16(28);
        ASSERT_LE(data_at + compressed, archive.size());

        EXPECT_EQ(check_crypt_header(&archive[data_at], "pass word", check), 0) << row.level;
        Bytes payload(archive.begin() + data_at + ZIP_CRYPT_HEADER_SIZE,
                      archive.begin() + data_at + compressed);
        decrypt_block(payload.data(), static_cast<uint32_t>(payload.size()));
        // Kept to compare with what the wrong password yields.
        const Bytes decrypted = payload;
        if (row.method == 8) {
            InflateRun run = run_inflate(payload);
            EXPECT_EQ(run.result, 0);
            payload = run.output;
        }
        EXPECT_EQ(payload, original) << row.level;

        // A wrong password never yields the data, whatever its check byte says.
        check_crypt_header(&archive[data_at], "pass wort", check);
        Bytes wrong(archive.begin() + data_at + ZIP_CRYPT_HEADER_SIZE,
                    archive.begin() + data_at + compressed);
        decrypt_block(wrong.data(), static_cast<uint32_t>(wrong.size()));
        EXPECT_NE(wrong, decrypted) << row.level;
    }
    int removed = system(("rm -rf " + d).c_str());
    EXPECT_EQ(removed, 0);
}

}  // namespace
