#include "platform/Autostart.h"
#include "platform/DataProtection.h"
#include "platform/SettingsStore.h"
#include "settings/Autostart.h"
#include "settings/HotKeyEdit.h"
#include "settings/SettingsTable.h"
#include "settings/StoredSettings.h"
#include "shell/AppTitle.h"
#include "shell/ErrorBox.h"
#include "shell/Failure.h"
#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTimer>

using platform::KeyProblem;

namespace {

const QString storeName = QStringLiteral("Vantelo");

// Where local copies go when no folder is stored: "Vantelo" in the user's pictures folder
// (XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures). The program's own folder is no place
// to write on this system.
QString defaultSaveFolder()
{
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath() + QStringLiteral("/Pictures");
    return QDir::toNativeSeparators(pictures + QStringLiteral("/Vantelo/"));
}

// The administrator's address for every user of the machine, when it is one.
std::optional<QString> machineServiceAddress()
{
    return serviceAddressFrom(
        platform::machineSetting(storeName, QStringLiteral("Account"), QStringLiteral("service")));
}

enum class WarnWhen { Now, OnceRunning };

// The store as the last load or save left it when the file has not changed since (a large
// file is then not read again), else opened afresh.
std::shared_ptr<platform::SettingsKey> openStore(QWidget* owner,
                                                 std::shared_ptr<platform::SettingsKey>& kept,
                                                 bool& unreadableTold,
                                                 WarnWhen when = WarnWhen::Now)
{
    if (kept && kept->unchangedOnDisk())
        return kept;
    std::shared_ptr<platform::SettingsKey> key = platform::openSettingsKey(storeName);
    kept = key;
    const auto show = when == WarnWhen::Now ? showWarningBox : showWarningBoxOnceRunning;
    if (!key->unreadableReason().isEmpty() && !unreadableTold && when == WarnWhen::OnceRunning) {
        // Told once, by a load: every save says again why it cannot be done.
        unreadableTold = true;
        const QString file = QDir::toNativeSeparators(platform::settingsFilePath(storeName));
        show(owner,
             QStringLiteral("The settings file \"%1\" could not be read: %2.\n\nVantelo starts "
                            "with the default settings and leaves the file as it is; changes "
                            "made in the options window cannot be saved until it can be read.\n\n"
                            "When the file or its folder belongs to another user (as after "
                            "starting Vantelo with sudo), give them back to yourself, for "
                            "example with\n\n    sudo chown -R \"$USER\" \"%3\"\n\nthen start "
                            "Vantelo again.")
                 .arg(file, key->unreadableReason(),
                      QDir::toNativeSeparators(QFileInfo(file).absolutePath())));
    }
    if (!key->setAsidePath().isEmpty()) {
        show(owner, QStringLiteral("The settings file could not be read (%1). It was kept as "
                                   "\"%2\" and the settings start from their defaults.")
                        .arg(key->setAsideReason(), QDir::toNativeSeparators(key->setAsidePath())));
    }
    return key;
}

// The lines of the settings file that were not understood, for the user to mend.
QString unreadText(const std::vector<platform::UnreadLine>& lines)
{
    const platform::UnreadLine& first = lines.front();
    QString text = QStringLiteral("Line %1 of the settings file \"%2\" was not understood:\n\n"
                                  "%3\n\n")
                       .arg(QString::number(first.number),
                            QDir::toNativeSeparators(platform::settingsFilePath(storeName)),
                            first.text.left(200));
    if (lines.size() == 2)
        text += QStringLiteral("Line %1 was not understood either. ")
                    .arg(QString::number(lines[1].number));
    else if (lines.size() > 2)
        text += QStringLiteral("%1 more lines were not understood either. ")
                    .arg(QString::number(lines.size() - 1));
    return text + QStringLiteral("Such lines are kept as they are and take no part; the settings "
                                 "they meant start from their defaults. A setting is written as "
                                 "name=text:value under its [section], with a backslash as \\\\.");
}

QString keyFolder()
{
    return QDir::toNativeSeparators(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/Vantelo"));
}

// Why a stored password could not be opened, and what the user can do about it.
QString unopenedText(const QString& what, KeyProblem problem)
{
    QString why;
    QString todo;
    switch (problem) {
    case KeyProblem::KeyringLocked:
        why = QStringLiteral("the keyring is locked");
        todo = QStringLiteral("Unlock the keyring when it asks (or in your desktop's password "
                              "manager); the password is read again as soon as it is unlocked.");
        break;
    case KeyProblem::NoKeyring:
        why = QStringLiteral("no keyring is running on this desktop");
        todo = QStringLiteral("Start the desktop's keyring (for example gnome-keyring) and then "
                              "start Vantelo again.");
        break;
    case KeyProblem::KeyringKeyMissing:
        why = QStringLiteral("its key is no longer in the keyring");
        todo = QStringLiteral("Type the password again and press Apply.");
        break;
    case KeyProblem::KeyFileMissing:
        why = QStringLiteral("its key file in \"%1\" is missing").arg(keyFolder());
        todo = QStringLiteral("Type the password again and press Apply.");
        break;
    case KeyProblem::None:
    case KeyProblem::Damaged:
        why = QStringLiteral("it was sealed with another key or is damaged");
        todo = QStringLiteral("Type the password again and press Apply.");
        break;
    }
    return QStringLiteral("The stored %1 could not be opened because %2.\n\n%3\n\nUntil then the "
                          "stored password is kept as it is.")
        .arg(what, why, todo);
}

// A sealed value as the user knows it.
QString secretWords(const QString& name)
{
    if (name == QLatin1String("pass"))
        return QStringLiteral("account password");
    if (name == QLatin1String("uploader"))
        return QStringLiteral("uploader file");
    return QStringLiteral("proxy password");
}

QString fallbackText(KeyProblem problem)
{
    const QString why = problem == KeyProblem::KeyringLocked
                            ? QStringLiteral("the keyring is locked")
                            : QStringLiteral("no keyring answered");
    return QStringLiteral("The password was saved, but because %1 it is sealed with a key file "
                          "in \"%2\" instead of the keyring.")
        .arg(why, keyFolder());
}

} // namespace

QWidget* TMainForm::settingControl(const StoredSetting& setting) const
{
    return findChild<QWidget*>(QLatin1String(setting.control));
}

QString TMainForm::controlValue(const StoredSetting& setting) const
{
    QWidget* control = settingControl(setting);
    switch (setting.kind) {
    case StoredKind::Text:
    case StoredKind::Password:
    case StoredKind::EncodedPassword:
        return static_cast<QLineEdit*>(control)->text();
    case StoredKind::Shortcut:
        return writeShortcutText(HotKey1->shortcut());
    case StoredKind::Number:
    case StoredKind::Flag:
        break;
    }
    return static_cast<QCheckBox*>(control)->isChecked() ? QStringLiteral("1")
                                                         : QStringLiteral("0");
}

void TMainForm::MarkTouched(const QString& setting)
{
    touched_.insert(setting);
}

namespace {

// Counts a load or save under way for as long as it runs.
class Busy
{
public:
    explicit Busy(int& count) : count_(count) { ++count_; }
    ~Busy() { --count_; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    int& count_;
};

} // namespace

void TMainForm::LoadSettings()
{
    const Busy busy(settingsWork_);
    settingsMap_ = std::make_unique<SettingsMap>();
    SettingsMap& map = *settingsMap_;
    // Read during the start-up too, before the event loop runs: a box shown from here must
    // not hold back the tray.
    const auto key = openStore(this, store_, unreadableShown_, WarnWhen::OnceRunning);
    const SettingsReader read(*key, *protection_);
    inSync_.clear();
    QStringList problems;

    // Told once per run for each line; a line that appears later is told then.
    std::vector<platform::UnreadLine> unread = key->unreadLines();
    std::erase_if(unread, [this](const platform::UnreadLine& line) {
        return unreadShown_.contains(line.text);
    });
    if (!unread.empty()) {
        for (const platform::UnreadLine& line : unread)
            unreadShown_.insert(line.text);
        showWarningBoxOnceRunning(this, unreadText(unread));
    }

    const auto finish = [&] {
        // A control that now shows what is stored starts afresh; one that the load did not
        // reach keeps what the user did to it.
        shown_.clear();
        for (const QString& name : std::as_const(inSync_)) {
            touched_.remove(name);
            shown_.insert(name, controlValue(*storedSetting(name)));
        }
        if (!problems.isEmpty() && !passwordProblemShown_) {
            passwordProblemShown_ = true;
            showWarningBox(this, problems.join(QStringLiteral("\n\n")));
        }
        // The user's address, else the administrator's, else the build's. A stored text that
        // is no address (edited by hand) stays in the file and in the field, unused.
        std::optional<QString> address =
            serviceAddressFrom(map.get(QStringLiteral("service")).text());
        if (!address)
            address = machineServiceAddress();
        chooseServiceBaseUrl(address.value_or(QString()));
        ShowServiceAddress();
    };

    try {
        QString login;
        for (const StoredSetting& s : storedSettings()) {
            const QString section = QLatin1String(s.section);
            const QString name = QLatin1String(s.name);
            QWidget* control = settingControl(s);
            switch (s.kind) {
            case StoredKind::Text: {
                const QString text = read.text(section, name);
                map.set(name, SettingsValue::fromText(text));
                if (name == QLatin1String("login")) {
                    login = text; // shown together with the password
                    break;
                }
                if (name == QLatin1String("save_to") && text.isEmpty())
                    map.set(name, SettingsValue::fromText(defaultSaveFolder()));
                auto* field = static_cast<QLineEdit*>(control);
                field->setText(map.get(name).text());
                // A value longer than the field takes is not in it, and is not saved from it.
                if (field->text() == map.get(name).text())
                    inSync_.insert(name);
                break;
            }
            case StoredKind::Password:
            case StoredKind::EncodedPassword: {
                const SettingsReader::Password pass =
                    read.openPassword(section, name, s.kind == StoredKind::EncodedPassword);
                map.set(name, SettingsValue::fromText(pass.plain));
                auto* field = static_cast<QLineEdit*>(control);
                if (pass.problem != KeyProblem::None) {
                    problems << unopenedText(secretWords(name), pass.problem);
                } else if (name == QLatin1String("pass")) {
                    if (!login.isEmpty() && !pass.plain.isEmpty()) {
                        MyPage1->setVisible(true);
                        Edit2->setText(login);
                        Edit3->setText(pass.plain);
                    }
                    if (field->text() == pass.plain)
                        inSync_.insert(name);
                } else {
                    field->setText(pass.plain);
                    if (field->text() == pass.plain)
                        inSync_.insert(name);
                }
                if (name == QLatin1String("pass") && pass.problem == KeyProblem::None &&
                    Edit2->text() == login)
                    inSync_.insert(QStringLiteral("login"));
                break;
            }
            case StoredKind::Shortcut:
                ApplyHotKeyText(read.text(section, name));
                inSync_.insert(name);
                break;
            case StoredKind::Number: {
                const qint16 number = read.number(section, name, s.fallback);
                if (s.inMap)
                    map.set(name, SettingsValue::fromNumber(number));
                static_cast<QCheckBox*>(control)->setChecked(number != 0);
                inSync_.insert(name);
                break;
            }
            case StoredKind::Flag: {
                const bool on = read.number(section, name, s.fallback) == 1;
                map.set(name, SettingsValue::fromFlag(on));
                if (name == QLatin1String("save")) {
                    Edit1->setEnabled(on);
                    Button2->setEnabled(on);
                } else {
                    setProxyControlsEnabled(on);
                }
                static_cast<QCheckBox*>(control)->setChecked(on);
                inSync_.insert(name);
                break;
            }
            }
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
    ApplyProxySettings();
}

void TMainForm::SaveSettings()
{
    const Busy busy(settingsWork_);
    const auto key = openStore(this, store_, unreadableShown_);
    std::vector<platform::ValueChange> changes;
    KeyProblem sealedWithKeyFile = KeyProblem::None;
    std::optional<bool> autorun;
    // One entry that cannot be saved keeps its stored value and does not hold back the rest;
    // the user is told about each such entry afterwards.
    QStringList notSaved;
    QSet<QString> failed;

    const SettingsReader stored(*key, *protection_);
    for (const StoredSetting& s : storedSettings()) {
        const QString section = QLatin1String(s.section);
        const QString name = QLatin1String(s.name);
        const bool touched = touched_.contains(name);
        // What the load could not put into its control (never read, not opened, too long)
        // stays as stored unless the user changed the control.
        if (!inSync_.contains(name) && !touched)
            continue;
        QString current = controlValue(s);
        // Only what the user changed is written: the file may have been edited by hand, or by
        // a second copy, since the load, and the key holds the file as it is now.
        const bool changed = inSync_.contains(name) ? current != shown_.value(name) : touched;
        const bool password =
            s.kind == StoredKind::Password || s.kind == StoredKind::EncodedPassword;
        if (!changed) {
            if (name == QLatin1String("autorun")) {
                try {
                    autorun = stored.number(section, name, s.fallback) != 0;
                } catch (const Failure&) {
                    // Of another kind now: the next load says so.
                }
            }
            // A password still in an older form is sealed as it stands in the file now.
            const platform::StoredValue now = key->read(section, name);
            if (password && now.kind == platform::ValueKind::Text && !now.text.isEmpty()) {
                const std::optional<platform::StoredValue> sealed = sealPassword(
                    name, stored.password(section, name, s.kind == StoredKind::EncodedPassword),
                    sealedWithKeyFile, notSaved);
                if (sealed)
                    changes.push_back({section, name, *sealed});
            }
            continue;
        }
        if (name == QLatin1String("service") && !current.isEmpty()) {
            // Stored as it is used; what is no address is never stored.
            const std::optional<QString> address = serviceAddressFrom(current);
            if (!address) {
                notSaved << malformedServiceAddressText(current);
                failed.insert(name);
                continue;
            }
            current = *address;
        }
        platform::StoredValue value{platform::ValueKind::Text, current, {}};
        if (s.rule == WriteRule::WhenNotEmpty && current.isEmpty()) {
            // Emptied by the user: cleared. Emptied otherwise (the folder picker): kept.
            if (touched)
                changes.push_back({section, name, std::nullopt});
            continue;
        }
        if (password) {
            const std::optional<platform::StoredValue> sealed =
                sealPassword(name, current, sealedWithKeyFile, notSaved);
            if (!sealed) {
                failed.insert(name);
                continue;
            }
            value = *sealed;
        }
        if (name == QLatin1String("autorun"))
            autorun = current == QLatin1String("1");
        changes.push_back({section, name, value});
    }

    // The login entry first: where it cannot be made or removed, autorun keeps its stored value.
    bool autostartChanged = false;
    if (autorun) {
        try {
            SetAutostart(QStringLiteral("Vantelo"), *autorun, QStringLiteral(" -tray"));
            autostartChanged = true;
        } catch (const AutostartUnfit& unfit) {
            // No entry can start the program from where it is now: the option goes off, so
            // that the box shows the truth and the next Apply does not say it again. An entry
            // made for an earlier place of the program goes too.
            notSaved << unfit.message();
            std::erase_if(changes, [](const platform::ValueChange& change) {
                return change.name == QLatin1String("autorun");
            });
            changes.push_back(
                {QStringLiteral("Config"), QStringLiteral("autorun"),
                 platform::StoredValue{platform::ValueKind::Text, QStringLiteral("0"), {}}});
            platform::removeAutostartEntry(QStringLiteral("Vantelo"));
        } catch (const Failure& failure) {
            notSaved << failure.message();
            std::erase_if(changes, [](const platform::ValueChange& change) {
                return change.name == QLatin1String("autorun");
            });
        }
    }

    if (!key->writeAll(changes)) {
        if (autostartChanged) {
            // Back to what the store still says.
            const SettingsReader read(*key, *protection_);
            try {
                SetAutostart(QStringLiteral("Vantelo"),
                             read.number(QStringLiteral("Config"), QStringLiteral("autorun"), 0) !=
                                 0,
                             QStringLiteral(" -tray"));
            } catch (const std::exception&) {
            }
        }
        throw Failure(QStringLiteral("The settings could not be saved to \"%1\": %2")
                          .arg(QDir::toNativeSeparators(platform::settingsFilePath(storeName)),
                               key->lastError()));
    }
    // What could not be saved is offered again by the next Apply.
    touched_ = failed;

    if (!notSaved.isEmpty())
        showWarningBox(this, notSaved.join(QStringLiteral("\n\n")));
    if (sealedWithKeyFile != KeyProblem::None && !keyFileNoticeShown_) {
        keyFileNoticeShown_ = true;
        showInformationBox(this, fallbackText(sealedWithKeyFile));
    }
}

std::optional<platform::StoredValue> TMainForm::sealPassword(const QString& name,
                                                             const QString& text,
                                                             KeyProblem& sealedWithKeyFile,
                                                             QStringList& notSaved)
{
    if (text.isEmpty())
        return platform::StoredValue{platform::ValueKind::Text, {}, {}};
    const platform::SealResult sealed = protection_->seal(text.toUtf8());
    if (!sealed.blob) {
        notSaved << QStringLiteral("The %1 was not saved (the stored one is kept): %2.")
                        .arg(secretWords(name), sealed.failure);
        return std::nullopt;
    }
    if (sealed.keyringProblem != KeyProblem::None)
        sealedWithKeyFile = sealed.keyringProblem;
    return platform::StoredValue{platform::ValueKind::Binary, {}, *sealed.blob};
}

void TMainForm::KeyringUnlocked()
{
    // Not in the middle of a load or save: after it.
    if (settingsWork_ > 0) {
        QTimer::singleShot(50, this, [this] { KeyringUnlocked(); });
        return;
    }
    // Read the account again unless the window holds changes that a load would undo.
    if (ApplyPending())
        return;
    runGuarded(this, [this] { LoadSettings(); });
    Button5->setEnabled(false);
}

void TMainForm::ShowServiceAddress()
{
    const QString base = serviceBaseUrl();
    JvHTLabel1->setText(QStringLiteral("<a href=\"%1sign_up/\">Create account on %2</a><br>"
                                       "<a href=\"%1lost_pass/\">Lost password?</a>")
                            .arg(base.toHtmlEscaped(), serviceHostText().toHtmlEscaped()));
    MyPage1->setText(QStringLiteral("My page on ") + serviceHostText());
    Edit8->setPlaceholderText(machineServiceAddress().value_or(builtInServiceBaseUrl()));
    ShowDestination();
}
