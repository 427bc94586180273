// Numbers in plug-in options: decimal whatever the leading zeros, hexadecimal after "0x", nothing else.
#include "framework/optionvalue.h"

#include <QString>
#include <climits>
#include <gtest/gtest.h>

TEST(OptionValue, ReadsDecimalAndPrefixedHexadecimal)
{
    struct Case
    {
        const char* text;
        bool ok;
        int value;
    };
    // Leading zeros never switch to octal ("010" is 10, "08" is 8), and only spaces around the
    // number are allowed. Hexadecimal keeps to the int range: "0x80000000" is INT_MAX + 1 and
    // fails instead of wrapping to INT_MIN.
    const Case cases[] = {
        {"10", true, 10},
        {"010", true, 10},
        {"08", true, 8},
        {"-007", true, -7},
        {"+5", true, 5},
        {"  12 ", true, 12},
        {"0x10", true, 16},
        {"0X1f", true, 31},
        {"-0x10", true, -16},
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"0x7fffffff", true, INT_MAX},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"0x80000000", false, 0},
        {"", false, 0},
        {"  ", false, 0},
        {"-", false, 0},
        {"0x", false, 0},
        {"--5", false, 0},
        {"- 5", false, 0},
        {"0x-5", false, 0},
        {"1e3", false, 0},
        {"12abc", false, 0},
        {"1 2", false, 0},
        {"0b101", false, 0},
        {"3.0", false, 0},
    };
    for (const Case& c : cases) {
        // Names the failing text in the report, since every case runs in one loop.
        SCOPED_TRACE(c.text);
        // The sentinel 12345 shows whether a rejected text left the output alone.
        int v = 12345;
        EXPECT_EQ(parseOptionInt(QString::fromLatin1(c.text), &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 12345); // untouched when the text is not a number
    }
}
