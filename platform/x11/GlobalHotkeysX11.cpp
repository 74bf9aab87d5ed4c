#include "platform/GlobalHotkeys.h"

namespace platform {
namespace {
class NullHotkeys : public GlobalHotkeys
{
public:
    quint32 addAtom(const QString&) override { return 1; }
    void deleteAtom(quint32) override {}
    bool registerHotKey(quint32, quint32, quint32) override { return false; }
    bool unregisterHotKey(quint32) override { return false; }
};
} // namespace
std::unique_ptr<GlobalHotkeys> createGlobalHotkeys() { return std::make_unique<NullHotkeys>(); }
} // namespace platform
