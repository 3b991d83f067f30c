/*
 * Tests for the number, duration and string formatters and for the Json helpers, each a list of
 * inputs checked against exact output text.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/text.h"

using namespace sw;

TEST(Text, PlainNumberIsShortestWithoutExponent) {
    struct Case {
        double v;
        const char* want;
    } cases[] = {{25, "25"},     {29.97, "29.97"},       {12.5, "12.5"},   {0, "0"},
                 {-3.25, "-3.25"}, {1e21, "1000000000000000000000"}, {0.0001, "0.0001"},
                 {1.0 / 3, "0.3333333333333333"}, {30000.0 / 1001, "29.97002997002997"}};
    // Each result uses the fewest digits that still read back as the same double, so 1/3 keeps
    // sixteen places and 1e21 is written out in full.
    for (auto& c : cases) EXPECT_EQ(plainNumber(c.v), c.want) << c.v;
}

TEST(Text, GoFloatSwitchesToExponentLikeV) {
    EXPECT_EQ(goFloat(29.97), "29.97");
    EXPECT_EQ(goFloat(123456), "123456");
    // 123456 stays plain; at 1e6 and at 0.00001 the text turns to a mantissa with a signed
    // two-digit exponent.
    EXPECT_EQ(goFloat(1e6), "1e+06");
    EXPECT_EQ(goFloat(0.00001), "1e-05");
    EXPECT_EQ(goFloat(0.5), "0.5");
}

TEST(Text, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(roundToInt(2.5), 3);
    // -2.5 goes to -3, so halves move away from zero on both sides rather than to the even
    // neighbour.
    EXPECT_EQ(roundToInt(-2.5), -3);
    EXPECT_EQ(roundToInt(2.4999), 2);
    EXPECT_DOUBLE_EQ(roundTo(29.97002997, 3), 29.97);
}

TEST(Text, QuoteEscapesLikeQ) {
    EXPECT_EQ(goQuote("wide"), "\"wide\"");
    EXPECT_EQ(goQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(goQuote("tab\there\n"), "\"tab\\there\\n\"");
    EXPECT_EQ(goQuote(std::string("\x01", 1)), "\"\\x01\"");
    // Valid multi-byte UTF-8 passes through unescaped, while the lone byte 0xff below gets a hex
    // escape like the control byte above.
    EXPECT_EQ(goQuote("café"), "\"café\"");
    EXPECT_EQ(goQuote("\xff"), "\"\\xff\"");
}

TEST(Text, DurationsUseUnitLetters) {
    struct Case {
        double s;
        const char* want;
    } cases[] = {{0.8, "800ms"}, {12.3, "12.3s"}, {64.2, "1m4.2s"}, {3720, "1h2m0s"}, {0, "0s"}, {60, "1m0s"}};
    // Below a second the text is in milliseconds; under a minute the seconds keep their fraction;
    // from a minute up each larger unit shows, and the seconds stay even when 0, so 3720 gives
    // 1h2m0s.
    for (auto& c : cases) EXPECT_EQ(durationTextSeconds(c.s), c.want) << c.s;
}

TEST(Text, SmallHelpers) {
    EXPECT_EQ(plural(1), "");
    EXPECT_EQ(plural(0), "s");
    EXPECT_EQ(plural(2), "s");
    EXPECT_EQ(capitalise("can't find that file"), "Can't find that file");
    EXPECT_EQ(capitalise(""), "");
    EXPECT_EQ(baseName("/clips/ad.mov"), "ad.mov");
    EXPECT_EQ(baseName("ad.mov"), "ad.mov");
    // A trailing slash is dropped before the last part is taken.
    EXPECT_EQ(baseName("/clips/"), "clips");
    double d = 0;
    EXPECT_TRUE(parseDouble("29.97", d));
    EXPECT_DOUBLE_EQ(d, 29.97);
    EXPECT_FALSE(parseDouble("fast", d));
    // The whole text must be a number: a valid prefix followed by letters is refused.
    EXPECT_FALSE(parseDouble("12x", d));
    EXPECT_FALSE(parseDouble("", d));
}

TEST(Json, WholeNumbersPrintWithoutPoint) {
    Json j = Json::object();
    j["fps"] = jnum(50.0);
    j["rate"] = jnum(29.97);
    j["len"] = jnum(12.5);
    // Keys keep the order they were set in.
    EXPECT_EQ(dumpJson(j), R"({"fps":50,"rate":29.97,"len":12.5})");
}

TEST(Json, KeysMatchWithoutRegardToCase) {
    auto j = parseJson(R"({"Since": 5, "since2": 1, "NAME": "x"})");
    ASSERT_TRUE(j);
    double since = 0;
    // since matches Since but not since2: the whole key must match, and only case is ignored.
    EXPECT_TRUE(readDouble(*j, "since", since));
    EXPECT_EQ(since, 5);
    std::string name;
    EXPECT_TRUE(readString(*j, "name", name));
    EXPECT_EQ(name, "x");
    EXPECT_FALSE(readString(*j, "since", name));  // wrong kind leaves it alone
    EXPECT_EQ(name, "x");
    EXPECT_FALSE(parseJson("{not json"));
}

TEST(Json, InvalidUtf8NeverThrows) {
    Json j = Json::object();
    j["path"] = std::string("/clips/\xff\xfe.mov");
    std::string s;
    EXPECT_NO_THROW(s = dumpJson(j));
    // The bad bytes are swapped for a fixed byte sequence rather than making the dump fail.
    EXPECT_NE(s.find("\xEF\xBF\xBD"), std::string::npos);
}
