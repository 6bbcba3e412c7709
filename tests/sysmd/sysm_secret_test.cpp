// Reversible secret forms: the letter shift walk, the long form against the openssl program
// both ways, the length rules of the decoders, the "7" check, and the settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/runner.h"
#include "platform/sysroot.h"
#include "sysmd/sysm_secret.h"
#include "tests/support/hex.h"
#include "tests/support/need_program.h"
#include "tests/support/scratch_dir.h"

namespace {

// Checks both reversible secret forms and the settings they rest on, taking expected values from
// the loaded keys instead of fixed ciphertext. encrypt makes the long form that the round trip,
// length, decoder, check and openssl tests feed back to the decoders, while key_hex hands the same
// AES key to the openssl program. The settings are shared by all tests of the process, so the
// settings fixture reloads them in TearDown; otherwise the keys of its file would reach later
// tests.
std::string key_hex()
{
    // Bound by reference so that key stays an array and sizeof gives its full length; a plain auto
    // copy would decay to a pointer.
    const auto &key = sysm_secret_settings_get().aes_key;
    return testsupport::hex(key, sizeof key);
}

std::string encrypt(const char *clear, size_t capacity = 64)
{
    // The longest form made here is 108 characters, for a 64-character text at capacity 64.
    char out[200];
    EXPECT_EQ(sysm_secret_encrypt_aes(clear, out, sizeof out, capacity), 0);
    return out;
}

TEST(SysmSecret, ScrambleShiftsEachPositionByItsKeyLetterAndSkipsNothing)
{
    const char *key = sysm_secret_settings_get().scramble_key;
    char out[8];
    ASSERT_EQ(sysm_secret_scramble("Q-m", out, sizeof out), 0);
    // The key letter's distance from 'a' is the shift, and the case of the text is kept. With 'b'
    // as key letter, 'Q' is 16, plus 1 gives 17, which is 'R'.
    EXPECT_EQ(out[0], 'A' + ('Q' - 'A' + key[0] - 'a') % 26);
    EXPECT_EQ(out[1], '-');
    EXPECT_EQ(out[2], 'a' + ('m' - 'a' + key[2] - 'a') % 26);  // the hyphen used position 1
    // Position 26 wraps to the first key letter.
    std::string text(27, 'a');
    char long_out[40];
    ASSERT_EQ(sysm_secret_scramble(text.c_str(), long_out, sizeof long_out), 0);
    // An 'a' counts as 0, so each output letter is simply the key letter used for it.
    EXPECT_EQ(long_out[26], key[0]);
    EXPECT_EQ(long_out[25], key[25]);
    // The destination must hold the text and its NUL.
    EXPECT_EQ(sysm_secret_scramble("abcd", out, 4), -1);
    EXPECT_EQ(sysm_secret_scramble("abc", out, 4), 0);
}

TEST(SysmSecret, BothFormsRoundTripWithDigitsAndPunctuation)
{
    for (const char *clear : {"a", "Zz09", "p@ss w0rd!#\"'~", "x-y_z.Q/R;S", "12345678",
                              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"}) {
        SCOPED_TRACE(clear);
        char s[100], back[100];
        ASSERT_EQ(sysm_secret_scramble(clear, s, sizeof s), 0);
        EXPECT_EQ(strlen(s), strlen(clear));
        ASSERT_EQ(sysm_secret_unscramble(s, back, sizeof back), 0);
        EXPECT_STREQ(back, clear);
        // The last text has 64 characters, so its long form is 108 characters instead of 88. Both
        // lengths are above the threshold of 64 given to sysm_secret_decrypt, which therefore
        // takes the AES path.
        std::string l = encrypt(clear);
        ASSERT_EQ(sysm_secret_decrypt(l.c_str(), back, sizeof back, 64), 0);
        EXPECT_STREQ(back, clear);
    }
}

TEST(SysmSecret, LongFormLengthsFollowTheCapacity)
{
    // Each out_len is the Base64 length of whole AES blocks. One character at capacity 64 is
    // padded with NULs to 48 bytes, PKCS#7 makes that 64, and Base64 gives 88. A clear text of 64
    // already fills its blocks, so PKCS#7 adds another: 80 bytes, 108 characters. At capacity 36
    // the step comes at 32, from 32 bytes (44 characters) to 48 bytes (64 characters).
    struct len_case {
        size_t clear_len, capacity, out_len;
    } cases[] = {{1, 64, 88},  {63, 64, 88}, {64, 64, 108}, {1, 36, 44},
                 {31, 36, 44}, {32, 36, 64}, {47, 36, 64}};
    for (const len_case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.clear_len << "/" << c.capacity);
        std::string clear(c.clear_len, 'k');
        std::string l = encrypt(clear.c_str(), c.capacity);
        EXPECT_EQ(l.size(), c.out_len);
        char back[100];
        ASSERT_EQ(sysm_secret_decrypt_aes(l.c_str(), back, sizeof back), 0);
        // Comparing as a C string stops at the first NUL, so the padding does not count.
        EXPECT_EQ(back, clear);
    }
    char out[88];  // one short of 88 characters and the NUL
    EXPECT_EQ(sysm_secret_encrypt_aes("k", out, sizeof out, 64), -1);
    EXPECT_EQ(sysm_secret_encrypt_aes("", out, sizeof out, 64), -1);
    // The clear text must fit the destination.
    std::string l = encrypt("0123456789");
    // Ten digits need eleven bytes with the NUL.
    char small[10];
    EXPECT_EQ(sysm_secret_decrypt_aes(l.c_str(), small, sizeof small), -1);
}

TEST(SysmSecret, DecoderRefusesImplausibleLengthsAndDispatchesByThreshold)
{
    std::string l = encrypt("secret");
    char out[100];
    // 23, 25 and 26 are not multiples of 4, so they are not whole Base64 groups. 20 is one, but
    // decodes to 15 bytes, less than an AES block.
    for (size_t n : {size_t(23), size_t(25), size_t(20), size_t(26)}) {
        EXPECT_EQ(sysm_secret_decrypt_aes(l.substr(0, n).c_str(), out, sizeof out), -1) << n;
    }
    // 24 characters with two "=": 16 decoded bytes.  With one "=": 17, refused.
    EXPECT_EQ(sysm_secret_decrypt_aes("AAAAAAAAAAAAAAAAAAAAAA==", out, sizeof out), 0);
    EXPECT_EQ(sysm_secret_decrypt_aes("AAAAAAAAAAAAAAAAAAAAAAA=", out, sizeof out), -1);
    // Threshold 64: 88 characters go to AES, ten to the unscrambler.
    ASSERT_EQ(sysm_secret_decrypt(l.c_str(), out, sizeof out, 64), 0);
    EXPECT_STREQ(out, "secret");
    char s[20];
    ASSERT_EQ(sysm_secret_scramble("tenletters", s, sizeof s), 0);
    ASSERT_EQ(sysm_secret_decrypt(s, out, sizeof out, 64), 0);
    EXPECT_STREQ(out, "tenletters");
}

TEST(SysmSecret, CheckRefusesUndecodableAndUnprintableTexts)
{
    EXPECT_EQ(sysm_secret_check(encrypt("fine key").c_str(), 64), 0);
    EXPECT_EQ(sysm_secret_check("plain", 64), 0);
    // This text is below the threshold, so it is unscrambled. That shifts letters only, and the
    // tab comes through to be refused.
    EXPECT_EQ(sysm_secret_check("tab\there", 64), -1);
    // Decoding succeeds here; the refusal is for the bell character in the clear text.
    EXPECT_EQ(sysm_secret_check(encrypt("bell\a").c_str(), 64), -1);
    std::string l = encrypt("x");
    // 87 characters still reach the AES decoder, which refuses a length that is not a multiple of
    // 4.
    EXPECT_EQ(sysm_secret_check(l.substr(0, 87).c_str(), 64), -1);
    // A corrupted long form decrypts to noise, which is refused.
    l[5] = l[5] == 'A' ? 'B' : 'A';
    // Character 5 belongs to the first 16-byte block, and in ECB a changed block garbles the whole
    // of itself but no other. The noise thus lands where the "x" was.
    EXPECT_EQ(sysm_secret_check(l.c_str(), 64), -1);
}

// The openssl program agrees: the clear text padded with NULs to 48 bytes, AES-256-ECB with
// PKCS#7 padding, Base64 on one line.
TEST(SysmSecret, LongFormMatchesTheOpensslProgramBothWays)
{
    NEED_PROGRAM("openssl");
    // ECB uses no IV, so the key is the only secret input openssl needs.
    const std::vector<std::string> enc = {"openssl", "enc", "-aes-256-ecb", "-nosalt",
                                          "-base64", "-A",  "-K",           key_hex()};
    std::vector<std::string> dec = enc;
    // Position 2 puts -d right after the enc subcommand; the remaining options serve both
    // directions.
    dec.insert(dec.begin() + 2, "-d");
    for (const std::string &text :
         {std::string("k"), std::string("ntp key \"7\" #1"), std::string(47, 'w')}) {
        const char *clear = text.c_str();
        SCOPED_TRACE(clear);
        std::string padded(clear);
        // The 47-character text gets a single NUL. As 48 is a multiple of 16, PKCS#7 then adds a
        // full block.
        padded.resize(48, '\0');
        std::string theirs;
        ASSERT_EQ(pal_run_capture(enc, padded, &theirs), 0);
        EXPECT_EQ(theirs, encrypt(clear));
        char back[100];
        ASSERT_EQ(sysm_secret_decrypt_aes(theirs.c_str(), back, sizeof back), 0);
        EXPECT_STREQ(back, clear);
        std::string clear_back;
        ASSERT_EQ(pal_run_capture(dec, encrypt(clear), &clear_back), 0);
        // openssl removes only the PKCS#7 padding, so the NULs up to 48 bytes remain in its
        // output.
        EXPECT_EQ(clear_back, padded);
    }
}

class SysmSecretSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        setenv("OVRA_SYSROOT", root.path().c_str(), 1);
        ASSERT_EQ(pal_mkdir_p((root / "etc/sysmd").c_str(), 0755), 0);
    }
    void TearDown() override
    {
        // Cleared before the reload, so that the loader no longer looks in the scratch root.
        unsetenv("OVRA_SYSROOT");
        sysm_secret_settings_load(nullptr);  // defaults again
    }
    void write(const std::string &text, mode_t mode)
    {
        std::string p = root / "etc/sysmd/secrets.conf";
        // Removing the old file first makes each write create a new one. The stream is a
        // temporary, closed at the end of its statement, so the text is complete before chmod sets
        // the mode.
        unlink(p.c_str());
        std::ofstream(p) << text;
        chmod(p.c_str(), mode);
    }
    scratch_dir root;
};

TEST_F(SysmSecretSettings, FileOverridesOnlyWhenRootOwned0600AndWellFormed)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(sysm_secret_settings_load(nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not found"), std::string::npos);
    // Taken after the failed load, as the reference for whether a later load changed the AES key.
    const std::string defaults_long = encrypt("k");
    const std::string good =
        "# site keys\nscramble-key bcdefghijklmnopqrstuvwxyza\n"
        "aes-key 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n"
        "request-password abcde\nadmin-password SwItc\n";
    // The missing-file case above needs no ownership and so runs for every user.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the settings file";
    write(good, 0644);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sysm_secret_settings_load(nullptr), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("0600"), std::string::npos);
    write("scramble-key short\n", 0600);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sysm_secret_settings_load(nullptr), -1);
    testing::internal::GetCapturedStderr();
    // A refused file must leave the AES key in use as it was.
    EXPECT_EQ(encrypt("k"), defaults_long);
    write(good, 0600);
    ASSERT_EQ(sysm_secret_settings_load(nullptr), 0);
    EXPECT_STREQ(sysm_secret_settings_get().request_password, "abcde");
    EXPECT_STREQ(sysm_secret_settings_get().admin_password, "SwItc");
    char s[4];
    ASSERT_EQ(sysm_secret_scramble("aZ", s, sizeof s), 0);
    EXPECT_STREQ(s, "bB");  // shifts 1 and 2
    EXPECT_NE(encrypt("k"), defaults_long);
    // The last of the 32 bytes shows that all 64 hex digits were read.
    EXPECT_EQ(sysm_secret_settings_get().aes_key[31], 0x1f);
}

}  // namespace
