// Small utilities: hex, Base64 lengths, CRC-32, versions, the outside-text check.
#include <gtest/gtest.h>

#include "lib/base/lib_utils.h"
#include "lib/base/str_format.h"

#include <string>

namespace {
// Checks separate helpers against exact results, mostly with fixed inputs and tables whose
// failures print the input concerned. The helpers do not build on one another here; the only state
// kept between calls is the global version banner, which has to be set before it is compared.
TEST(Utils, HexStringToBytes)
{
    uint8_t out[8] = {};
    EXPECT_EQ(hex_string_to_bytes("0aFF", out), 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    // An odd number of digits is an error, while empty text is a valid zero bytes.
    EXPECT_EQ(hex_string_to_bytes("0aF", out), -1);
    EXPECT_EQ(hex_string_to_bytes("zz", out), -1);
    EXPECT_EQ(hex_string_to_bytes("", out), 0);
}

TEST(Utils, Base64DecodedLength)
{
    // Four characters give three bytes, less one for each padding sign: 8 characters with two
    // signs give 6 - 2 = 4. A lone sign gives 0 and does not wrap below it.
    const struct {
        const char *text;
        size_t len;
    } cases[] = {{"QUJDRA==", 4}, {"QUJDREU=", 5}, {"QUJDREVG", 6}, {"", 0}, {"=", 0}};
    for (auto c : cases) EXPECT_EQ(base64_decoded_length(c.text, strlen(c.text)), c.len) << c.text;
}

TEST(Utils, Crc32CheckValue)
{
    EXPECT_EQ(crc32_calc("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc("", 0), 0u);
}

TEST(Utils, Versions)
{
    char buf[50];
    EXPECT_STREQ(lib_version_string(buf), "1.0.0");
    lib_version_banner_set();
    EXPECT_STREQ(lib_version_banner, "ovra-1.0.0");
    char text[80];
    EXPECT_STREQ(lib_show_version_text(text), " version 1.0.0 KESTA Switch 10/22/25 18:11:33");
}

TEST(Utils, OutsideTextCheck)
{
    using namespace std::string_literals;
    // The s suffix on the case with an embedded NUL keeps all three bytes; a plain literal would
    // end at "a" and count as clean.
    const struct {
        std::string text;
        bool clean, word;
    } cases[] = {
        {"", true, true},
        {"lab 3, $(id); #x \"q\" \\0 ~", true, false},
        {"word-._@#;$()", true, true},
        {"\xc3\xa9t\xc3\xa9", true, true},  // bytes from 0x80 are not control characters
        {"a\nb", false, false},
        {"a\rb", false, false},
        {"a\tb", false, false},
        {"a\0b"s, false, false},
        {"a\x1f-", false, false},
        {"a\x7f", false, false},
        {"\x1b[2J", false, false},
        {std::string(300, 'x'), true, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(text_is_clean(c.text), c.clean) << c.text;
        EXPECT_EQ(word_is_clean(c.text), c.word) << c.text;
    }
}

TEST(Utils, OtherRunningWarning)
{
    testing::internal::CaptureStderr();
    daemon_other_running_warn("mcdbd");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Other mcdbd may be running. Please check it\n");
}
}  // namespace

TEST(StrFormat, AppendsShortAndLongTextsWhole)
{
    std::string out = "a";
    str_appendf(out, "%s=%d", "x", 5);
    EXPECT_EQ(out, "ax=5");
    std::string big(3000, 'z');
    str_appendf(out, "[%s]%%", big.c_str());
    EXPECT_EQ(out, "ax=5[" + big + "]%");
    // 2.25 is exact in binary, so the tie rounds to the even digit, 2.2, and zeros fill it to
    // width 5.
    EXPECT_EQ(str_format("%05.1f|%c", 2.25, 'q'), "002.2|q");
}
