/*
 * Turns outside bytes into text that pages, addresses and forms can hold, and checks what users
 * typed. One strict UTF-8 decoder underlies the validity test, the password conversion and the
 * login check, so these agree on what is valid. Text that fails it is read as Latin-1 for pages,
 * kept as it is for passwords and refused for logins. No function keeps state between calls.
 */
#include "service/Text.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

namespace service {
namespace {

// The code points of valid UTF-8; false when it is not.
bool codePoints(std::string_view s, std::vector<std::uint32_t>* out)
{
    // i moves by whole sequences, so at each turn it stands where a lead byte must be.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra;
        std::uint32_t cp;
        if (c < 0x80) {
            extra = 0;
            cp = c;
        } else if (c >= 0xc2 && c < 0xe0) {
            // 0x80 to 0xbf are continuation bytes and 0xc0 and 0xc1 could only begin overlong
            // forms of ASCII, so none of them may lead.
            extra = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c < 0xf0) {
            extra = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c < 0xf5) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The sequence's last byte is at i + extra; one cut short by the end of the text is
        // refused before it is read.
        if (i + extra >= s.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(s[i + k]);
            if ((n & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: e2 82 ac gives 0x2, then 0x82, then 0x20ac,
            // the euro sign.
            cp = cp << 6 | (n & 0x3f);
        }
        // Refuses overlong three- and four-byte forms, values past 0x10ffff and the surrogates, so
        // that a character has one accepted spelling.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)) ||
            (cp >= 0xd800 && cp < 0xe000))
            return false;
        if (out)
            out->push_back(cp);
        i += extra + 1;
    }
    return true;
}

// Expects a code point that is valid already; asUtf8 passes none above 0xff, so 0xe9 becomes c3
// a9.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool isUtf8(std::string_view bytes)
{
    return codePoints(bytes, nullptr);
}

std::string asUtf8(std::string_view bytes)
{
    if (isUtf8(bytes))
        return std::string(bytes);
    std::string out;
    for (char c : bytes)
        appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::string html(std::string_view text)
{
    // Once this is valid UTF-8 the loop can go byte by byte: the bytes of longer sequences are all
    // 0x80 or more and match none of the cases.
    const std::string utf8 = asUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Controls other than line ends and tabs have no place in a page.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')
                out += "\xEF\xBF\xBD";
            else
                out += c;
        }
    }
    return out;
}

std::string percentDecode(std::string_view text, bool plus)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hexadecimal digits after the percent sign; one cut short or
        // malformed stays in the output as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += (plus && text[i] == '+') ? ' ' : text[i];
    }
    return out;
}

std::string percentEncode(std::string_view text)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~') {
            out += c;
        } else {
            out += '%';
            // The high half of the byte goes first: a slash, 0x2f, becomes %2F and so cannot split
            // the segment.
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

std::map<std::string, std::string> formFields(std::string_view body)
{
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        const auto amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        const auto eq = pair.find('=');
        std::string name = percentDecode(pair.substr(0, eq), true);
        std::string value =
            eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
        // emplace leaves an entry already there alone, so a=1&b&a=2 gives a as 1 and b as empty.
        fields.emplace(std::move(name), std::move(value));
    }
    return fields;
}

std::string passwordBytes(std::string_view utf8)
{
    std::vector<std::uint32_t> cps;
    if (!codePoints(utf8, &cps))
        return std::string(utf8);
    std::string latin1;
    for (std::uint32_t cp : cps) {
        // One character past Latin-1 turns the whole password back to UTF-8, so the result is
        // never a mix of both.
        if (cp > 0xff)
            return std::string(utf8);
        latin1 += static_cast<char>(cp);
    }
    return latin1;
}

int pageNumber(std::string_view text, int pageSize)
{
    // With 20 pictures a page the last number is 107374182, so number times pageSize still fits an
    // int. A page size of 0 counts as 1 and cannot divide by zero.
    const int last = std::numeric_limits<int>::max() / std::max(1, pageSize);
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 1;
        // Held to the limit at each digit, so that no run of digits, however long, overflows.
        number = std::min<long long>(number * 10 + (c - '0'), last);
    }
    return number < 1 ? 1 : static_cast<int>(number);
}

bool isSaneLogin(std::string_view utf8)
{
    std::vector<std::uint32_t> cps;
    // The length is counted in code points: 32 letters beyond ASCII pass although they take more
    // than 32 bytes.
    if (!codePoints(utf8, &cps) || cps.size() < 2 || cps.size() > 32)
        return false;
    for (std::uint32_t cp : cps) {
        const bool ascii = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
                           (cp >= '0' && cp <= '9') || cp == '.' || cp == '_' || cp == '-';
        if (cp < 0x80 && !ascii)
            return false;
        // C1 controls, no-break space, soft hyphen, the general punctuation block (spaces,
        // joiners, direction marks), ideographic space, byte order mark, specials, private use.
        if (cp >= 0x80 &&
            (cp < 0xc0 || cp == 0xd7 || cp == 0xf7 || (cp >= 0x2000 && cp <= 0x206f) ||
             cp == 0x3000 || cp == 0xfeff || cp >= 0xfff0 || (cp >= 0xe000 && cp <= 0xf8ff)))
            return false;
    }
    return true;
}

std::string utcTime(std::int64_t t, const char* format)
{
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm tm{};
    // gmtime_r fills the caller's own tm, where gmtime would share one between threads.
    gmtime_r(&time, &tm);
    // The formatted time must fit here with its terminating null, so a format may give at most 63
    // characters.
    char out[64];
    std::strftime(out, sizeof out, format, &tm);
    return out;
}

} // namespace service
