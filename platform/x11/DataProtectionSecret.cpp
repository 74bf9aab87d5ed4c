#include "platform/DataProtection.h"

namespace platform {
namespace {
class NullProtection : public DataProtection
{
public:
    std::optional<QByteArray> protect(const QByteArray&) override { return std::nullopt; }
    std::optional<QByteArray> unprotect(const QByteArray&) override { return std::nullopt; }
};
} // namespace
std::unique_ptr<DataProtection> createDataProtection() { return std::make_unique<NullProtection>(); }
} // namespace platform
