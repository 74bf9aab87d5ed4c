// The plain units of the upload request: digest, multipart body, request head, cookies,
// proxy parameters, reply kinds and the 8-bit text of the system.
#include "platform/EightBitText.h"
#include "settings/PasswordEncoding.h"
#include "settings/SettingsMap.h"
#include "shell/Failure.h"
#include "support/TestSupport.h"
#include "upload/CookieJar.h"
#include "upload/MultipartBody.h"
#include "upload/PasswordDigest.h"
#include "upload/ProxyParameters.h"
#include "upload/ReplyKind.h"
#include "upload/RequestHead.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <gtest/gtest.h>

namespace upload_request_test {

// A byte string literal with the zero bytes it holds.
template <std::size_t N> QByteArray bytes(const char (&literal)[N])
{
    // N counts the zero that ends the literal, so one is taken off: "a\0b" has N = 4 and gives
    // three bytes. Built from the pointer alone, the array would stop at the first zero and hold
    // only "a".
    return QByteArray(literal, N - 1);
}

TEST(PasswordDigest, KnownDigestsInUpperCaseHex)
{
    // RFC 1321's test suite, written the program's way.
    const struct
    {
        QString password;
        const char* digest;
    } cases[] = {
        {QString(), "D41D8CD98F00B204E9800998ECF8427E"},
        {QStringLiteral("a"), "0CC175B9C0F1B6A831C399E269772661"},
        {QStringLiteral("abc"), "900150983CD24FB0D6963F7D28E17F72"},
        {QStringLiteral("message digest"), "F96B697D7CB7938D525A2F31AAF161D0"},
        {QStringLiteral("abcdefghijklmnopqrstuvwxyz"), "C3FCD3D76192E4007DFB496CCA67E13B"},
        {QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {QStringLiteral("1234567890123456789012345678901234567890123456789012345678901234567890"
                        "1234567890"),
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    // The password is printed on failure, since all the cases share this one line.
    for (const auto& c : cases)
        EXPECT_EQ(PasswordDigest(c.password), QLatin1String(c.digest)) << c.password.toStdString();
}

TEST(PasswordDigest, LongPasswordsDigestEveryByte)
{
    // 55, 56, 63, 64 and 65 bytes: the lengths around MD5's padding block.
    for (const int n : {55, 56, 63, 64, 65, 200}) {
        // Each x is one byte, so the number of characters is also the number of bytes digested.
        const QString password(n, QLatin1Char('x'));
        // MD5 adds one byte and an eight-byte length before it fills up to blocks of 64. With 55
        // bytes that makes 55 + 1 + 8 = 64, exactly one block; 56 bytes already need a second, and
        // 200 bytes take four.
        const QByteArray expected =
            QCryptographicHash::hash(QByteArray(n, 'x'), QCryptographicHash::Md5).toHex().toUpper();
        EXPECT_EQ(PasswordDigest(password).toLatin1(), expected) << n;
    }
}

TEST(PasswordDigest, OlderStoredPasswordDigestsItsOwnBytes)
{
    // An older password comes back from its stored bytes as Latin-1 text; its digest must be
    // that of the same bytes, whatever the locale.
    const QByteArray stored("\xE9t\xE9-\xFF\x80\x01", 8);
    // Goes the way of a stored password: encoded, decoded, then read as Latin-1, which gives each
    // byte the character of the same number. passwordBytes must undo that last step without loss,
    // also for bytes such as FF, 80 and 01 that are not letters.
    const QString loaded = QString::fromLatin1(DecodePassword(EncodePassword(stored)));
    EXPECT_EQ(passwordBytes(loaded), stored);
    EXPECT_EQ(PasswordDigest(loaded).toLatin1(), md5Digest(stored));
}

TEST(PasswordDigest, TextBeyondLatin1UsesTheSystemEncoding)
{
    const QString password = QStringLiteral("пароль");
    // Cyrillic letters have no place in Latin-1, so here the locale decides the bytes. The
    // expected value is taken from the same conversion, so the test holds under whatever locale it
    // runs.
    EXPECT_EQ(passwordBytes(password), platform::toEightBit(password));
    EXPECT_EQ(PasswordDigest(password).toLatin1(), md5Digest(platform::toEightBit(password)));
}

TEST(MultipartBoundary, FifteenDigitsOfTheLocalTime)
{
    // The digits are month, day, year, hour, minute and second with two digits each, then three
    // for the milliseconds. 16 December 2026, 01:02:03.004 gives 12 16 26 01 02 03 004. The
    // leading zeros keep the length at fifteen, and the century is dropped, so 2100 is written as
    // 00.
    const struct
    {
        QDateTime time;
        const char* boundary;
    } cases[] = {
        {QDateTime(QDate(2026, 12, 16), QTime(1, 2, 3, 4)), "--------121626010203004"},
        {QDateTime(QDate(2009, 3, 7), QTime(23, 59, 59, 999)), "--------030709235959999"},
        {QDateTime(QDate(2100, 1, 1), QTime(0, 0, 0, 0)), "--------010100000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(multipartBoundary(c.time), QByteArray(c.boundary));
}

TEST(MultipartBody, ExactLayout)
{
    MultipartBody body(QByteArrayLiteral("--------121626010203004"));
    // The quotes in the file name go out as they are, without escaping, and the zero byte in the
    // content must not cut it short.
    body.addFile("screen", "/tmp/a \"b\"/tmp.png", "image/png", bytes("\x89PNG\r\n\0x"));
    body.addText("comment", "a \"quoted\" & <raw> text\r\nline two");
    // An empty value still makes a part: its headers, the blank line and then an empty line.
    // Leaving the part out would change the request.
    body.addText("login", "");
    body.addText("pass", "D41D8CD98F00B204E9800998ECF8427E");
    // Each boundary line is "--" plus the boundary, so ten dashes stand before the digits. Only
    // the last one also ends in "--", which closes the body.
    const QByteArray expected = bytes(
        "----------121626010203004\r\n"
        "Content-Disposition: form-data; name=\"screen\"; filename=\"/tmp/a \"b\"/tmp.png\"\r\n"
        "Content-Type: image/png\r\n"
        "\r\n"
        "\x89PNG\r\n\0x\r\n"
        "----------121626010203004\r\n"
        "Content-Disposition: form-data; name=\"comment\"\r\n"
        "\r\n"
        "a \"quoted\" & <raw> text\r\nline two\r\n"
        "----------121626010203004\r\n"
        "Content-Disposition: form-data; name=\"login\"\r\n"
        "\r\n"
        "\r\n"
        "----------121626010203004\r\n"
        "Content-Disposition: form-data; name=\"pass\"\r\n"
        "\r\n"
        "D41D8CD98F00B204E9800998ECF8427E\r\n"
        "----------121626010203004--\r\n");
    EXPECT_EQ(body.toByteArray(), expected);
    // The size has to agree with the bytes produced, because an upload's Content-Length must be
    // the exact length of its body.
    EXPECT_EQ(body.size(), expected.size());
    // The header names the boundary without the two extra dashes of the body.
    EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=--------121626010203004");
}

TEST(RequestHead, HeaderLinesInTheirOrder)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:8642/upload/upload.php"));
    ProxyParameters proxy{QStringLiteral("127.0.0.1"), 3128, true, QStringLiteral("ann"),
                          QStringLiteral("s3cret")};
    // The login and the password are joined with a colon and written in Base64.
    const QByteArray auth = basicAuthorization(proxy.username, proxy.password);
    EXPECT_EQ(auth, "Basic YW5uOnMzY3JldA==");

    // The three heads differ in more than added lines. Through a proxy the first line carries the
    // full address and not just the path, and Proxy-Connection takes the place of Connection but
    // stands after Content-Length. Host leaves out the port when the address names none, and a
    // cookie comes last, after the User-Agent.
    const struct
    {
        const char* name;
        QUrl url;
        ProxyParameters proxy;
        QByteArray cookies;
        const char* head;
    } cases[] = {
        {"direct",
         url,
         ProxyParameters{},
         {},
         "POST /upload/upload.php HTTP/1.0\r\n"
         "Connection: keep-alive\r\n"
         "Content-Type: multipart/form-data; boundary=--------121626010203004\r\n"
         "Content-Length: 1234\r\n"
         "Host: 127.0.0.1:8642\r\n"
         "Accept: text/html, */*\r\n"
         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
         "\r\n"},
        {"port 80 and a cookie", QUrl(QStringLiteral("http://example.test/login_check.php")),
         ProxyParameters{}, "sid=1; b=2",
         "POST /login_check.php HTTP/1.0\r\n"
         "Connection: keep-alive\r\n"
         "Content-Type: multipart/form-data; boundary=--------121626010203004\r\n"
         "Content-Length: 1234\r\n"
         "Host: example.test\r\n"
         "Accept: text/html, */*\r\n"
         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
         "Cookie: sid=1; b=2\r\n"
         "\r\n"},
        {"proxy with credentials",
         url,
         proxy,
         {},
         "POST http://127.0.0.1:8642/upload/upload.php HTTP/1.0\r\n"
         "Content-Type: multipart/form-data; boundary=--------121626010203004\r\n"
         "Content-Length: 1234\r\n"
         "Proxy-Connection: keep-alive\r\n"
         "Host: 127.0.0.1:8642\r\n"
         "Accept: text/html, */*\r\n"
         "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
         "Proxy-Authorization: Basic YW5uOnMzY3JldA==\r\n"
         "\r\n"},
    };
    for (const auto& c : cases) {
        // The flag of the proxy decides whether an authorization is passed on, so the direct cases
        // get an empty one.
        const QByteArray authorization = c.proxy.basicAuthentication ? auth : QByteArray();
        EXPECT_EQ(requestHead(c.url, c.proxy,
                              "multipart/form-data; boundary=--------121626010203004", 1234,
                              authorization, c.cookies),
                  QByteArray(c.head))
            << c.name;
    }
    // A prepared authorization never goes out without a proxy.
    EXPECT_FALSE(requestHead(url, ProxyParameters{}, "x", 1, auth, {}).contains("Proxy-"));
}

TEST(CookieJar, KeepsReplacesAndDrops)
{
    CookieJar jar;
    EXPECT_TRUE(jar.header().isEmpty());
    // Only the name and the value are kept for sending; Path and HttpOnly are instructions to the
    // client and do not appear in header().
    jar.receive("sid=abc; Path=/; HttpOnly");
    jar.receive("theme=dark");
    EXPECT_EQ(jar.header(), "sid=abc; theme=dark");
    // A known name gets its new value in its old place, so sid still stands before theme.
    jar.receive("sid=def; Path=/");
    EXPECT_EQ(jar.header(), "sid=def; theme=dark");
    // An empty value with Max-Age=0 removes the cookie altogether, so no "theme=" is left in the
    // header.
    jar.receive("theme=; Max-Age=0");
    EXPECT_EQ(jar.header(), "sid=def");
    // A line without an equals sign names no cookie and leaves the jar as it was.
    jar.receive("no equals sign");
    EXPECT_EQ(jar.header(), "sid=def");
}

// Builds the five proxy settings. The port is text, as it is stored, so the tests can also pass
// ports that are not numbers.
SettingsMap proxySettings(bool on, const QString& server, const QString& port, const QString& login,
                          const QString& password)
{
    SettingsMap map;
    map.set(QStringLiteral("proxy"), SettingsValue::fromFlag(on));
    map.set(QStringLiteral("proxy_serv"), SettingsValue::fromText(server));
    map.set(QStringLiteral("proxy_port"), SettingsValue::fromText(port));
    map.set(QStringLiteral("proxy_login"), SettingsValue::fromText(login));
    map.set(QStringLiteral("proxy_pass"), SettingsValue::fromText(password));
    return map;
}

TEST(ProxyParameters, ThreeStatesFromTheSettings)
{
    const QString h = QStringLiteral("proxy.test");
    const QString p = QStringLiteral("3128");
    const QString u = QStringLiteral("ann");
    const QString w = QStringLiteral("pw");
    // A proxy is used only if it is switched on and has both a server and a port; otherwise the
    // result is the default one. Credentials count only as a pair: with just a login or just a
    // password the proxy is used without them, and the half that was given is dropped.
    const struct
    {
        const char* name;
        SettingsMap settings;
        ProxyParameters expected;
    } cases[] = {
        {"off", proxySettings(false, h, p, u, w), {}},
        {"no server", proxySettings(true, {}, p, u, w), {}},
        {"no port", proxySettings(true, h, {}, u, w), {}},
        {"no credentials", proxySettings(true, h, p, {}, {}), {h, 3128, false, {}, {}}},
        {"login without password", proxySettings(true, h, p, u, {}), {h, 3128, false, {}, {}}},
        {"password without login", proxySettings(true, h, p, {}, w), {h, 3128, false, {}, {}}},
        {"credentials", proxySettings(true, h, p, u, w), {h, 3128, true, u, w}},
        {"server kept with its spaces",
         proxySettings(true, QStringLiteral(" proxy.test "), p, {}, {}),
         {QStringLiteral(" proxy.test "), 3128, false, {}, {}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proxyParametersFrom(c.settings), c.expected) << c.name;
}

TEST(ProxyParameters, PortThatIsNotANumberFails)
{
    // The whole text must be a decimal number that fits the integer: letters after it, spaces on
    // either side, hexadecimal and 99999999999, which is beyond 32 bits, are all refused.
    for (const char* port : {"80a", "x", " 80", "80 ", "99999999999", "0x50"}) {
        try {
            proxyParametersFrom(
                proxySettings(true, QStringLiteral("p"), QLatin1String(port), {}, {}));
            // Reached only if nothing was thrown; without this line a port that was wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << port;
        } catch (const Failure& f) {
            // The message quotes the port exactly as stored, spaces included, so " 80" shows what
            // is wrong with it.
            EXPECT_EQ(f.message(),
                      QStringLiteral("'%1' is not a valid integer value").arg(QLatin1String(port)));
        }
    }
    // A leading plus sign is still a number, so "+8080" gives 8080.
    EXPECT_EQ(proxyParametersFrom(
                  proxySettings(true, QStringLiteral("p"), QStringLiteral("+8080"), {}, {}))
                  .port,
              8080);
}

TEST(ReplyKind, ClassifiedInOrder)
{
    const struct
    {
        QByteArray reply;
        ReplyKind kind;
        const char* url;
        bool anonymous;
    } cases[] = {
        {"", ReplyKind::Empty, "", false},
        {"http://s.test/i/1.png", ReplyKind::Success, "http://s.test/i/1.png", false},
        {"NOTLOGINED-http://s.test/i/1.png", ReplyKind::Success, "http://s.test/i/1.png", true},
        {"notlogined-http://s.test/i/1.png", ReplyKind::Success, "http://s.test/i/1.png", false},
        {"NotLogined-http://x/NOTLOGINED-y", ReplyKind::Success, "http://x/y", true},
        {"NOTLOGINED http://x/", ReplyKind::Success, "NOTLOGINED http://x/", true},
        {"Error: see http://s.test/help", ReplyKind::Success, "Error: see http://s.test/help",
         false},
        {"see http://s.test/i/2.jpg\r\n", ReplyKind::Success, "see http://s.test/i/2.jpg\r\n",
         false},
        {"https://s.test/i/1.png", ReplyKind::Success, "https://s.test/i/1.png", false},
        {"NOTLOGINED-https://s.test/i/1.png", ReplyKind::Success, "https://s.test/i/1.png", true},
        {"Error: see https://s.test/help", ReplyKind::Success, "Error: see https://s.test/help",
         false},
        {"HTTP://s.test/", ReplyKind::Ignored, "", false},
        {"HTTPS://s.test/", ReplyKind::Ignored, "", false},
        {"Error: no https:/", ReplyKind::ServiceError, "", false},
        {"Error: file too large", ReplyKind::ServiceError, "", false},
        {"error: file too large", ReplyKind::Ignored, "", false},
        {" Error", ReplyKind::Ignored, "", false},
        {"1", ReplyKind::Ignored, "", false},
    };
    for (const auto& c : cases) {
        const ReplyOutcome o = classifyReply(c.reply);
        EXPECT_EQ(o.kind, c.kind) << c.reply.constData();
        EXPECT_EQ(o.url, QString::fromLatin1(c.url)) << c.reply.constData();
        EXPECT_EQ(o.anonymous, c.anonymous) << c.reply.constData();
    }
    EXPECT_EQ(classifyReply("Error: file too large").message,
              QStringLiteral("Error: file too large"));
}

TEST(EightBitText, ConvertsToAndFromNamedEncodings)
{
    // Each of the three letters is at home in a different encoding: é in Latin-1, ж in KOI8-R, €
    // in CP1252. A letter that the encoding lacks becomes one question mark, however many bytes it
    // has in UTF-8.
    const QString text = QStringLiteral("Tags: été, ж, €");
    EXPECT_EQ(platform::toEightBit(text, "UTF-8"), text.toUtf8());
    EXPECT_EQ(platform::toEightBit(text, "ISO-8859-1"), QByteArray("Tags: \xE9t\xE9, ?, ?"));
    EXPECT_EQ(platform::toEightBit(text, "KOI8-R"), QByteArray("Tags: ?t?, \xD6, ?"));
    // This is the name by which the C library calls plain ASCII, so the conversion has to know it.
    EXPECT_EQ(platform::toEightBit(text, "ANSI_X3.4-1968"), QByteArray("Tags: ?t?, ?, ?"));
    EXPECT_EQ(platform::toEightBit(text, "CP1252"), QByteArray("Tags: \xE9t\xE9, ?, \x80"));
    EXPECT_EQ(platform::fromEightBit("\xE9t\xE9", "ISO-8859-1"), QStringLiteral("été"));
    EXPECT_EQ(platform::fromEightBit("\xD6", "KOI8-R"), QStringLiteral("ж"));
    // A byte that means nothing in the encoding becomes the replacement character, and the text
    // after it is still read.
    EXPECT_EQ(platform::fromEightBit("a\x80z", "ANSI_X3.4-1968"), QStringLiteral("a\uFFFDz"));
}

TEST(EightBitText, FollowsTheUsersLocaleNotQts)
{
    // Qt runs on UTF-8 whatever the locale; the system's 8-bit encoding is the locale's.
    const QByteArray oldAll = qgetenv("LC_ALL");
    // The locale changes twice within one process and the answers must change with it, so the
    // encoding cannot be looked up once and remembered.
    qputenv("LC_ALL", "C");
    EXPECT_EQ(platform::systemEightBitEncoding(), "ANSI_X3.4-1968");
    // Plain ASCII has no é, so it is lost here; under C.UTF-8 the same letter gives its two bytes.
    EXPECT_EQ(platform::toEightBit(QStringLiteral("é")), "?");
    qputenv("LC_ALL", "C.UTF-8");
    EXPECT_EQ(platform::systemEightBitEncoding(), "UTF-8");
    EXPECT_EQ(platform::toEightBit(QStringLiteral("é")), "\xC3\xA9");
    // Put back for the tests that run later in the same process. If the variable was not set
    // before, it is now empty, which the locale lookup treats in the same way.
    qputenv("LC_ALL", oldAll);
}

} // namespace upload_request_test
