#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

namespace platform {

// Seals secrets for the current user. Only this user on this machine can open them again.
class DataProtection
{
public:
    virtual ~DataProtection() = default;

    // The sealed form of `plain`; nullopt when no key can be had or made.
    virtual std::optional<QByteArray> protect(const QByteArray& plain) = 0;
    // The plain bytes; nullopt when the blob cannot be opened (other key, damaged, no key).
    virtual std::optional<QByteArray> unprotect(const QByteArray& blob) = 0;
};

std::unique_ptr<DataProtection> createDataProtection();

} // namespace platform
