#include "platform/SettingsStore.h"

namespace platform {
namespace {
class NullKey : public SettingsKey
{
public:
    StoredValue read(const QString&, const QString&) const override { return {}; }
    bool writeText(const QString&, const QString&, const QString&) override { return true; }
    bool writeBinary(const QString&, const QString&, const QByteArray&) override { return true; }
    bool remove(const QString&, const QString&) override { return true; }
    QString setAsidePath() const override { return {}; }
};
} // namespace
std::unique_ptr<SettingsKey> openSettingsKey(const QString&) { return std::make_unique<NullKey>(); }
QString settingsFilePath(const QString&) { return {}; }
} // namespace platform
