#include "platform/DataProtection.h"
#include "platform/windows/WindowsText.h"

#include <windows.h>

#include <dpapi.h>
#include <wincrypt.h>

// Windows' own per-user data protection: the blob is CryptProtectData's, bound to the user's
// logon; there is no keyring to ask and no key file of the program's own.

namespace platform {
namespace {

// Memory the data-protection functions hand out, freed with LocalFree.
struct LocalBlob
{
    DATA_BLOB blob{0, nullptr};
    ~LocalBlob()
    {
        if (blob.pbData) {
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
    QByteArray bytes() const
    {
        return QByteArray(reinterpret_cast<const char*>(blob.pbData),
                          static_cast<qsizetype>(blob.cbData));
    }
};

DATA_BLOB input(const QByteArray& bytes)
{
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()))};
}

class Dpapi final : public DataProtection
{
public:
    SealResult seal(const QByteArray& plain) override
    {
        SealResult result;
        DATA_BLOB in = input(plain);
        LocalBlob out;
        if (!CryptProtectData(&in, L"Vantelo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              &out.blob)) {
            result.failure = QStringLiteral("the system could not protect the password: %1")
                                 .arg(windows::systemMessage(GetLastError()));
            return result;
        }
        result.blob = out.bytes();
        return result;
    }

    OpenResult open(const QByteArray& blob) override
    {
        OpenResult result;
        DATA_BLOB in = input(blob);
        LocalBlob out;
        if (blob.isEmpty() || !CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                                  CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
            result.problem = KeyProblem::Damaged;
            return result;
        }
        result.plain = out.bytes();
        return result;
    }

    // Nothing is ever locked: the user's logon holds the key.
    void setUnlockedHandler(std::function<void()>) override {}
};

} // namespace

std::unique_ptr<DataProtection> createDataProtection()
{
    return std::make_unique<Dpapi>();
}

} // namespace platform
