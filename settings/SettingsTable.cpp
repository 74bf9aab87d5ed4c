#include "settings/SettingsTable.h"

namespace {

constexpr StoredSetting table[] = {
    {"Account", "login", StoredKind::Text, 0, WriteRule::Always, "Edit2", true},
    {"Account", "pass", StoredKind::EncodedPassword, 0, WriteRule::Always, "Edit3", true},
    {"Account", "service", StoredKind::Text, 0, WriteRule::WhenNotEmpty, "Edit8", true},
    {"Account", "service_ca", StoredKind::Text, 0, WriteRule::WhenNotEmpty, "Edit9", true},
    // An imported uploader file, sealed as a password is: its headers carry tokens.
    {"Account", "uploader", StoredKind::Password, 0, WriteRule::WhenNotEmpty, "EditUploader", true},
    {"Config", "hotkey", StoredKind::Shortcut, 0, WriteRule::Always, "HotKey1", false},
    {"Config", "autorun", StoredKind::Number, 0, WriteRule::Always, "CheckBox1", false},
    {"Config", "clipboard", StoredKind::Number, 1, WriteRule::Always, "CheckBox3", true},
    {"Config", "save", StoredKind::Flag, 0, WriteRule::Always, "CheckBox2", true},
    {"Config", "save_to", StoredKind::Text, 0, WriteRule::WhenNotEmpty, "Edit1", true},
    {"Config", "proxy", StoredKind::Flag, 0, WriteRule::Always, "CheckBox4", true},
    {"Config", "proxy_serv", StoredKind::Text, 0, WriteRule::WhenNotEmpty, "Edit5", true},
    {"Config", "proxy_port", StoredKind::Text, 0, WriteRule::WhenNotEmpty, "Edit4", true},
    {"Config", "proxy_login", StoredKind::Text, 0, WriteRule::WhenNotEmpty, "Edit6", true},
    {"Config", "proxy_pass", StoredKind::Password, 0, WriteRule::WhenNotEmpty, "Edit7", true},
};

} // namespace

std::span<const StoredSetting> storedSettings()
{
    return table;
}

const StoredSetting* storedSetting(const QString& name)
{
    for (const StoredSetting& s : table) {
        if (name.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0)
            return &s;
    }
    return nullptr;
}
