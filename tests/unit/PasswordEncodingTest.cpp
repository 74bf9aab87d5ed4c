/*
 * Checks the password text encoding in both directions against fixed values. The bytes are read as
 * one bit stream, most significant bit first, and cut into groups of six, each an index into
 * PasswordAlphabet; the last group is filled up with zero bits and no padding character follows.
 * The expected texts are built from index lists, so the bit order is tested apart from the
 * alphabet's content, which has its own test.
 */
#include "settings/PasswordEncoding.h"

#include <gtest/gtest.h>

#include <QSet>

#include <vector>

namespace password_encoding_test {

QString symbols(const std::vector<int>& indices)
{
    QString text;
    for (const int i : indices)
        text += QLatin1Char(PasswordAlphabet.at(static_cast<std::size_t>(i)));
    return text;
}

QByteArray allBytes()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(static_cast<char>(b));
    return bytes;
}

TEST(PasswordEncoding, AlphabetIsDigitsUpperLowerThenTwoSymbols)
{
    ASSERT_EQ(PasswordAlphabet.size(), 64u);
    QSet<char> seen;
    for (const char c : PasswordAlphabet) {
        EXPECT_TRUE(c > ' ' && c < 127) << "not printable: " << int(c);
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), 64) << "symbols repeat";
    EXPECT_EQ(PasswordAlphabet.substr(0, 10), "0123456789");
    EXPECT_EQ(PasswordAlphabet.substr(10, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(PasswordAlphabet.substr(36, 26), "abcdefghijklmnopqrstuvwxyz");
    for (const char c : PasswordAlphabet.substr(62))
        EXPECT_FALSE(QChar(c).isLetterOrNumber()) << c;
}

TEST(PasswordEncoding, SymbolIndicesFollowTheBitsMostSignificantFirst)
{
    // For "abc" the bits 01100001 01100010 01100011 regroup as 011000 010110 001001 100011, which
    // gives 24, 22, 9, 35. For "a" alone the two bits left over, 01, become 010000, which gives
    // 16.
    struct Case
    {
        QByteArray password;
        std::vector<int> indices;
    } cases[] = {
        {"abc", {24, 22, 9, 35}},
        {"ab", {24, 22, 8}},
        {"a", {24, 16}},
        {QByteArray("\x00", 1), {0, 0}},
        {"\xff", {63, 48}},
        {"\xff\xff\xff", {63, 63, 63, 63}},
        {"abcd", {24, 22, 9, 35, 25, 0}},
        {"", {}},
    };
    for (const Case& c : cases) {
        const QString text = symbols(c.indices);
        EXPECT_EQ(EncodePassword(c.password), text) << c.password.toHex().constData();
        EXPECT_EQ(DecodePassword(text), c.password) << text.toStdString();
    }
}

TEST(PasswordEncoding, LengthIsEightBitsPerByteInSixBitSymbolsRoundedUp)
{
    // Indexed by the byte count: four bytes are 32 bits, which fill five symbols and leave two
    // bits for a sixth.
    const int expected[] = {0, 2, 3, 4, 6, 7, 8, 10, 11, 12, 14};
    for (int length = 0; length <= 10; ++length) {
        const QByteArray password(length, 'x');
        EXPECT_EQ(EncodePassword(password).size(), expected[length]) << length << " bytes";
    }
}

TEST(PasswordEncoding, EveryByteComesBack)
{
    // Values containing a NUL carry an explicit length, since construction from a plain C string
    // would stop there.
    const QByteArray cases[] = {
        QByteArray("\x00", 1),     "\xff",     QByteArray("\x00\xff\x00", 3),
        QByteArray("\xff\x00", 2), allBytes(), "p\xe4ssw\xf6rd with blanks ",
        QByteArray(1000, '\x80'),
    };
    for (const QByteArray& password : cases) {
        const QString text = EncodePassword(password);
        for (const QChar c : text)
            EXPECT_NE(PasswordAlphabet.find(char(c.unicode())), std::string_view::npos);
        EXPECT_EQ(DecodePassword(text), password) << password.toHex().constData();
    }
}

TEST(PasswordEncoding, DecodingStopsAtTheFirstForeignCharacter)
{
    const QString abc = EncodePassword("abc");
    const QString ab = EncodePassword("ab");
    // Only whole bytes come out. The first two symbols of the text for "ab" hold 12 bits, so a
    // foreign character after them leaves "a" and drops four bits. U+0130 has the low byte 0x30,
    // the symbol '0', and would pass if it were narrowed before the lookup.
    struct Case
    {
        const char* what;
        QString text;
        QByteArray password;
    } cases[] = {
        {"a single symbol is six bits, no byte", symbols({24}), ""},
        {"empty text", QString(), ""},
        {"one padding character", ab + QLatin1Char('='), "ab"},
        {"two padding characters", abc + QStringLiteral("=="), "abc"},
        {"a foreign character between two groups", abc + QLatin1Char('*') + abc, "abc"},
        {"pending bits before a foreign character are dropped",
         ab.left(2) + QLatin1Char('.') + ab.mid(2), "a"},
        {"a letter outside ASCII", ab.left(2) + QChar(0x00e9) + ab.mid(2), "a"},
        {"a character whose low byte is a symbol", ab.left(2) + QChar(0x0130) + ab.mid(2), "a"},
        {"a NUL character", ab.left(2) + QChar(0) + ab.mid(2), "a"},
        {"a blank", abc + QLatin1Char(' ') + abc, "abc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodePassword(c.text), c.password) << c.what;
}

} // namespace password_encoding_test
