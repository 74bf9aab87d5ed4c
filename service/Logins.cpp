/*
 * Decides whether a login picked for a new account is acceptable, and answers with a sentence for
 * the person or an empty string. newLoginProblem works on a UTF-16 copy, the form ICU takes, and
 * goes through normal form, invisible characters and the spoof checker before it compares looks
 * with the existing logins. The first rule broken ends it. An ICU failure on the new login counts
 * as a refusal.
 */
#include "service/Logins.h"

#include <memory>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "service/Text.h"

namespace service {
namespace {

using Utf16 = std::basic_string<UChar>;

// One unit per byte is room enough: UTF-16 never takes more units than UTF-8 takes bytes (three
// bytes give one unit, four give two). Ill-formed UTF-8 makes ICU fail, hence false.
bool toUtf16(std::string_view utf8, Utf16* out)
{
    UErrorCode e = U_ZERO_ERROR;
    int32_t length = 0;
    out->assign(utf8.size() + 1, u'\0');
    u_strFromUTF8(out->data(), static_cast<int32_t>(out->size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &e);
    if (U_FAILURE(e))
        return false;
    out->resize(static_cast<std::size_t>(length));
    return true;
}

struct SpoofClose
{
    void operator()(USpoofChecker* c) const { uspoof_close(c); }
};
using SpoofChecker = std::unique_ptr<USpoofChecker, SpoofClose>;

SpoofChecker spoofChecker()
{
    UErrorCode e = U_ZERO_ERROR;
    SpoofChecker checker(uspoof_open(&e));
    if (U_FAILURE(e))
        return nullptr;
    uspoof_setRestrictionLevel(checker.get(), USPOOF_HIGHLY_RESTRICTIVE);
    // This replaces the whole set of checks, so the level set above is applied only because its
    // bit is listed here too.
    uspoof_setChecks(checker.get(),
                     USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS, &e);
    return U_FAILURE(e) ? nullptr : std::move(checker);
}

// Empty means failure, also when the skeleton outgrows the buffer; it must not be taken for a
// look.
Utf16 skeletonOf(const USpoofChecker* checker, const Utf16& text)
{
    UErrorCode e = U_ZERO_ERROR;
    Utf16 out(text.size() * 8 + 16, u'\0');
    const int32_t length =
        uspoof_getSkeleton(checker, 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                           static_cast<int32_t>(out.size()), &e);
    if (U_FAILURE(e))
        return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// What the login looks like: the confusable skeleton of it as it is ('I' looks like 'l') and
// of it case folded (NFKC_Casefold: 'A' is 'a').
struct Looks
{
    Utf16 asIs, folded;
    bool like(const Looks& o) const
    {
        // "Iena" and "lena" meet as they are, though folding parts them into "iena" and "lena";
        // "ANNA" and "anna" meet once folded.
        return asIs == o.asIs || asIs == o.folded || folded == o.asIs || folded == o.folded;
    }
};

Looks looksOf(const USpoofChecker* checker, std::string_view login)
{
    Utf16 text;
    if (!toUtf16(login, &text))
        return {};
    UErrorCode e = U_ZERO_ERROR;
    const UNormalizer2* fold = unorm2_getNFKCCasefoldInstance(&e);
    Utf16 folded(text.size() * 4 + 16, u'\0');
    const int32_t foldedLength =
        unorm2_normalize(fold, text.data(), static_cast<int32_t>(text.size()), folded.data(),
                         static_cast<int32_t>(folded.size()), &e);
    if (U_FAILURE(e))
        return {};
    folded.resize(static_cast<std::size_t>(foldedLength));
    return Looks{skeletonOf(checker, text), skeletonOf(checker, folded)};
}

} // namespace

std::string newLoginProblem(std::string_view login, const std::vector<std::string>& existing)
{
    if (!isSaneLogin(login))
        return "A login has 2 to 32 letters, digits, dots, hyphens or underscores.";
    std::string lookAlike =
        "A login may not mix scripts or use full-width, look-alike or invisible letters.";
    Utf16 text;
    if (!toUtf16(login, &text))
        return lookAlike;
    UErrorCode e = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&e);
    if (U_FAILURE(e) ||
        !unorm2_isNormalized(nfkc, text.data(), static_cast<int32_t>(text.size()), &e) ||
        U_FAILURE(e))
        return lookAlike;
    for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
        UChar32 c;
        // Moves i past the whole character, two units for a surrogate pair, so the loop has no
        // step of its own.
        U16_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
        if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            return lookAlike;
    }
    const SpoofChecker checker = spoofChecker();
    if (!checker)
        return lookAlike;
    const int32_t found =
        uspoof_check2(checker.get(), text.data(), static_cast<int32_t>(text.size()), nullptr, &e);
    if (U_FAILURE(e) || found != 0)
        return lookAlike;
    const Looks mine = looksOf(checker.get(), login);
    // Two empty looks would compare equal. With this one known to be filled, an existing login
    // whose look could not be formed matches nothing.
    if (mine.asIs.empty() || mine.folded.empty())
        return lookAlike;
    // The same login is taken, which the caller says in its own words.
    for (const std::string& other : existing)
        if (other != login && mine.like(looksOf(checker.get(), other)))
            return "That login looks too much like one that is taken; please choose another.";
    return {};
}

} // namespace service
