#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/Autostart.h"
#include "settings/HotKeyEdit.h"
#include "settings/StoredSettings.h"
#include "shell/AppTitle.h"
#include "shell/MainForm.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace {

const QString storeName = QStringLiteral("Vantelo");
const QString account = QStringLiteral("Account");
const QString config = QStringLiteral("Config");

// Where local copies go when no folder is stored: the program's folder, or the user's
// pictures when the program's folder cannot be written.
QString defaultSaveFolder()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (QFileInfo(programFolder).isWritable())
        return QDir::toNativeSeparators(programFolder + QLatin1Char('/'));
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir::toNativeSeparators(pictures + QStringLiteral("/Vantelo/"));
}

std::unique_ptr<platform::SettingsKey> openStore(QWidget* owner)
{
    auto key = platform::openSettingsKey(storeName);
    if (!key->setAsidePath().isEmpty()) {
        QMessageBox::warning(owner, applicationTitle(),
                             QStringLiteral("The settings file could not be read. It was kept as "
                                            "\"%1\" and the settings start from their defaults.")
                                 .arg(QDir::toNativeSeparators(key->setAsidePath())));
    }
    return key;
}

void setChecked(QCheckBox* box, bool on)
{
    box->setChecked(on);
}

} // namespace

void TMainForm::LoadSettings()
{
    settingsMap_ = std::make_unique<SettingsMap>();
    SettingsMap& map = *settingsMap_;
    const auto key = openStore(this);
    const SettingsReader read(*key, *protection_);

    const QString login = read.text(account, QStringLiteral("login"));
    const QString pass = read.password(account, QStringLiteral("pass"), true);
    map.set(QStringLiteral("login"), SettingsValue::fromText(login));
    map.set(QStringLiteral("pass"), SettingsValue::fromText(pass));
    if (!login.isEmpty() && !pass.isEmpty()) {
        MyPage1->setVisible(true);
        Edit2->setText(login);
        Edit3->setText(pass);
    }

    ApplyHotKeyText(read.text(config, QStringLiteral("hotkey")));

    setChecked(CheckBox1, read.number(config, QStringLiteral("autorun"), 0) != 0);

    const qint16 clipboard = read.number(config, QStringLiteral("clipboard"), 1);
    map.set(QStringLiteral("clipboard"), SettingsValue::fromNumber(clipboard));
    setChecked(CheckBox3, clipboard != 0);

    const bool save = read.number(config, QStringLiteral("save"), 0) == 1;
    map.set(QStringLiteral("save"), SettingsValue::fromFlag(save));
    Edit1->setEnabled(save);
    Button2->setEnabled(save);
    setChecked(CheckBox2, save);

    map.set(QStringLiteral("save_to"),
            SettingsValue::fromText(read.text(config, QStringLiteral("save_to"))));
    if (map.get(QStringLiteral("save_to")).text().isEmpty())
        map.set(QStringLiteral("save_to"), SettingsValue::fromText(defaultSaveFolder()));
    Edit1->setText(map.get(QStringLiteral("save_to")).text());

    const bool proxy = read.number(config, QStringLiteral("proxy"), 0) == 1;
    map.set(QStringLiteral("proxy"), SettingsValue::fromFlag(proxy));
    setProxyControlsEnabled(proxy);
    setChecked(CheckBox4, proxy);

    map.set(QStringLiteral("proxy_serv"),
            SettingsValue::fromText(read.text(config, QStringLiteral("proxy_serv"))));
    map.set(QStringLiteral("proxy_port"),
            SettingsValue::fromText(read.text(config, QStringLiteral("proxy_port"))));
    map.set(QStringLiteral("proxy_login"),
            SettingsValue::fromText(read.text(config, QStringLiteral("proxy_login"))));
    map.set(QStringLiteral("proxy_pass"),
            SettingsValue::fromText(read.password(config, QStringLiteral("proxy_pass"), false)));

    Edit4->setText(map.get(QStringLiteral("proxy_port")).text());
    Edit5->setText(map.get(QStringLiteral("proxy_serv")).text());
    Edit6->setText(map.get(QStringLiteral("proxy_login")).text());
    Edit7->setText(map.get(QStringLiteral("proxy_pass")).text());

    ApplyProxySettings();
}

void TMainForm::SaveSettings()
{
    const auto key = openStore(this);
    SettingsWriter write(*key, *protection_);

    write.text(account, QStringLiteral("login"), Edit2->text());
    write.password(account, QStringLiteral("pass"), Edit3->text());
    write.number(config, QStringLiteral("autorun"), CheckBox1->isChecked() ? 1 : 0);
    SetAutostart(QStringLiteral("Vantelo"), CheckBox1->isChecked(), QStringLiteral(" -tray"));
    write.number(config, QStringLiteral("clipboard"), CheckBox3->isChecked() ? 1 : 0);
    write.number(config, QStringLiteral("save"), CheckBox2->isChecked() ? 1 : 0);
    if (!Edit1->text().isEmpty())
        write.text(config, QStringLiteral("save_to"), Edit1->text());
    write.text(config, QStringLiteral("hotkey"), writeShortcutText(HotKey1->shortcut()));
    write.number(config, QStringLiteral("proxy"), CheckBox4->isChecked() ? 1 : 0);
    if (!Edit5->text().isEmpty())
        write.text(config, QStringLiteral("proxy_serv"), Edit5->text());
    if (!Edit4->text().isEmpty())
        write.text(config, QStringLiteral("proxy_port"), Edit4->text());
    if (!Edit6->text().isEmpty())
        write.text(config, QStringLiteral("proxy_login"), Edit6->text());
    if (!Edit7->text().isEmpty())
        write.password(config, QStringLiteral("proxy_pass"), Edit7->text());
}
