/*
 * Pins down how SettingsMap finds names and how a SettingsValue reads. A value set under a name
 * comes back through get() and can then be read as text, as a number or as a flag, or be compared
 * with an int. The comparison is stricter than number(): text that is no number reads as 0 but
 * does not equal 0. Code that must tell a real zero from rubbish depends on that difference.
 */
#include "settings/SettingsMap.h"

#include <gtest/gtest.h>

namespace settings_map_test {

TEST(SettingsMap, NamesIgnoreLetterCase)
{
    SettingsMap map;
    map.set(QStringLiteral("Proxy_Serv"), SettingsValue::fromText(QStringLiteral("host")));
    EXPECT_TRUE(map.contains(QStringLiteral("PROXY_SERV")));
    EXPECT_EQ(map.get(QStringLiteral("proxy_serv")).text(), QStringLiteral("host"));

    // Setting a name in another spelling replaces the value instead of adding a second entry, so
    // the size stays at 1.
    map.set(QStringLiteral("PROXY_serv"), SettingsValue::fromText(QStringLiteral("other")));
    EXPECT_EQ(map.size(), 1);
    EXPECT_EQ(map.get(QStringLiteral("Proxy_Serv")).text(), QStringLiteral("other"));
    // The whole name has to match; being the beginning of a stored name is not enough.
    EXPECT_FALSE(map.contains(QStringLiteral("proxy")));
}

TEST(SettingsMap, AnAbsentNameIsEmptyTextAndZero)
{
    SettingsMap map;
    map.set(QStringLiteral("login"), SettingsValue::fromText(QStringLiteral("alice")));
    // Looking up an absent name must not insert it, which the contains() check at the end of this
    // test confirms.
    const SettingsValue absent = map.get(QStringLiteral("clipboard"));
    EXPECT_EQ(absent.kind(), SettingsValue::Kind::Empty);
    EXPECT_EQ(absent.text(), QString());
    EXPECT_EQ(absent.number(), 0);
    // An absent value equals 0, unlike an empty text, which the table below expects to equal
    // neither 0 nor 1.
    EXPECT_TRUE(absent == 0);
    EXPECT_FALSE(absent == 1);
    EXPECT_FALSE(absent.isOn());
    EXPECT_FALSE(map.contains(QStringLiteral("clipboard")));
}

TEST(SettingsMap, ValuesReadAsTextNumberAndFlag)
{
    struct Case
    {
        const char* what;
        SettingsValue value;
        QString text;
        int number;
        // On means exactly 1, so "01" is on while "2" and "-7" are off, although they are not
        // zero.
        bool on;
        bool equalsOne;
        // Separates a real zero from the fallback: "0" gives number() 0 and equals 0, while "yes"
        // and " 1" also give 0 but do not equal it.
        bool equalsZero;
    } cases[] = {
        {"text 1", SettingsValue::fromText(QStringLiteral("1")), QStringLiteral("1"), 1, true, true,
         false},
        {"text 01", SettingsValue::fromText(QStringLiteral("01")), QStringLiteral("01"), 1, true,
         true, false},
        {"text 2", SettingsValue::fromText(QStringLiteral("2")), QStringLiteral("2"), 2, false,
         false, false},
        {"text -7", SettingsValue::fromText(QStringLiteral("-7")), QStringLiteral("-7"), -7, false,
         false, false},
        {"text 0", SettingsValue::fromText(QStringLiteral("0")), QStringLiteral("0"), 0, false,
         false, true},
        {"words", SettingsValue::fromText(QStringLiteral("yes")), QStringLiteral("yes"), 0, false,
         false, false},
        {"empty text is no number", SettingsValue::fromText(QString()), QString(), 0, false, false,
         false},
        {"blank before digit", SettingsValue::fromText(QStringLiteral(" 1")), QStringLiteral(" 1"),
         0, false, false, false},
        {"fraction", SettingsValue::fromText(QStringLiteral("1.0")), QStringLiteral("1.0"), 0,
         false, false, false},
        {"number 1", SettingsValue::fromNumber(1), QStringLiteral("1"), 1, true, true, false},
        {"number 2", SettingsValue::fromNumber(2), QStringLiteral("2"), 2, false, false, false},
        {"number 0", SettingsValue::fromNumber(0), QStringLiteral("0"), 0, false, false, true},
        {"number -32768", SettingsValue::fromNumber(-32768), QStringLiteral("-32768"), -32768,
         false, false, false},
        {"flag on", SettingsValue::fromFlag(true), QStringLiteral("1"), 1, true, true, false},
        {"flag off", SettingsValue::fromFlag(false), QStringLiteral("0"), 0, false, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.text(), c.text) << c.what;
        EXPECT_EQ(c.value.number(), c.number) << c.what;
        EXPECT_EQ(c.value.isOn(), c.on) << c.what;
        EXPECT_EQ(c.value == 1, c.equalsOne) << c.what;
        EXPECT_EQ(c.value == 0, c.equalsZero) << c.what;
    }
}

TEST(SettingsMap, ADecimalTextEqualsItsNumber)
{
    const SettingsValue port = SettingsValue::fromText(QStringLiteral("8080"));
    EXPECT_TRUE(port == 8080);
    EXPECT_FALSE(port == 808);
    EXPECT_EQ(port.number(), 8080);
    // The value is above 2147483647, the largest 32-bit int. It is treated as no number at all:
    // number() falls back to 0 and the comparison with 0 fails, so the text is neither cut down
    // nor wrapped round.
    const SettingsValue huge = SettingsValue::fromText(QStringLiteral("99999999999"));
    EXPECT_EQ(huge.number(), 0);
    EXPECT_FALSE(huge == 0);
}

} // namespace settings_map_test
