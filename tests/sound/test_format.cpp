#include "sound/Format.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(SoundText, FileSizes) {
    const struct { int64_t n; const char* text; } cases[] = {
        {0, "0 Bytes"},          {1000, "1,000 Bytes"},     {1024, "1,024 Bytes"},    {1025, "1 KB"},
        {1536, "1.5 KB"},        {10000, "9.7 KB"},          {1030000, "1,005.8 KB"}, {1048576, "1,024 KB"},
        {1048577, "1 MB"},       {3000000, "2.8 MB"},        {int64_t(5) << 40, "5,242,880 MB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatFileSize(c.n), c.text) << c.n;
}

TEST(SoundText, DurationsAndPadding) {
    const struct { int64_t ms; const char* text; } cases[] = {
        {0, "00 : 00 : 00"}, {999, "00 : 00 : 00"}, {59999, "00 : 00 : 59"},
        {3723000, "01 : 02 : 03"}, {int64_t(100) * 3600 * 1000, "100 : 00 : 00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.ms), c.text) << c.ms;
    EXPECT_EQ(ZeroPad(7, 3), "007");
    EXPECT_EQ(ZeroPad(1234, 2), "1234");
}
