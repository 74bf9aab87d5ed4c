#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Why a key could not be had from where it is kept.
enum class KeyProblem {
    None,
    NoKeyring,         // no session bus, or no keyring service answers on it
    KeyringLocked,     // the keyring holds the key but is locked
    KeyringKeyMissing, // the keyring answers but holds no key of ours
    KeyFileMissing,    // the key file that sealed the blob is gone
    Damaged,           // the blob is no sealed form, or another key sealed it
};

struct OpenResult
{
    std::optional<QByteArray> plain;
    KeyProblem problem = KeyProblem::None; // set when `plain` is empty
};

struct SealResult
{
    std::optional<QByteArray> blob;
    // Set when the keyring could not take the key and the key file was used instead.
    KeyProblem keyringProblem = KeyProblem::None;
    // Without a blob: why no key could be had or made, naming the key file and the system's
    // reason where the key file failed.
    QString failure;
};

// Seals secrets for the current user. Only this user on this machine can open them again.
// Calls may wait a short, bounded time for the keyring while the event loop keeps running;
// they never wait for the user to answer an unlock prompt.
class DataProtection
{
public:
    virtual ~DataProtection() = default;

    // Seals with the keyring's key (made when it has none), else with the key file.
    virtual SealResult seal(const QByteArray& plain) = 0;
    virtual OpenResult open(const QByteArray& blob) = 0;

    // Called on the event loop when the keyring was unlocked after a prompt of ours.
    virtual void setUnlockedHandler(std::function<void()> handler) = 0;

    // The sealed form of `plain`; nullopt when no key can be had or made.
    std::optional<QByteArray> protect(const QByteArray& plain) { return seal(plain).blob; }
    // The plain bytes; nullopt when the blob cannot be opened (other key, damaged, no key).
    std::optional<QByteArray> unprotect(const QByteArray& blob) { return open(blob).plain; }
};

std::unique_ptr<DataProtection> createDataProtection();

} // namespace platform
