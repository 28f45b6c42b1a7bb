/*
 * Checks the lookup between key names and wheel codes in both directions, then joins the two in a
 * round trip.
 */
#include "core/tools/keys.h"

#include <gtest/gtest.h>

using sorvane::camelot_code;
using sorvane::camelot_key_name;

TEST(CamelotTable, ForwardLookupIsTrimmedAndCaseExact) {
    // An unlisted spelling such as Cb yields an empty code, not an error.
    const std::pair<const char*, const char*> cases[] = {
        {"F#m", "11A"}, {"Gbm", "11A"}, {" Am ", "8A"}, {"am", ""},  {"A minor", ""}, {"8A", ""},
        {"", ""},       {"Cb", ""},     {"E#", ""},     {"B#m", ""}, {"C", "8B"},     {"\tBb\n", "6B"},
    };
    for (const auto& [key, code] : cases) EXPECT_EQ(camelot_code(key), code) << key;
}

TEST(CamelotTable, ReverseLookupPrefersSharpNames) {
    // F#m and Gbm both map to 11A, so the reverse lookup must settle on one.
    EXPECT_EQ(camelot_key_name("11A"), "F#m");
    EXPECT_EQ(camelot_key_name("3B"), "C#");
    EXPECT_EQ(camelot_key_name("13A"), "");
    // every code of the wheel appears exactly once among the 24 sharp/natural names
    for (int n = 1; n <= 12; ++n)
        for (const char* m : {"A", "B"}) {
            const QString code = QString::number(n) + m;
            // Fails if two codes share a name, since that name leads back to only one of them.
            EXPECT_EQ(camelot_code(camelot_key_name(code)), code);
        }
}
