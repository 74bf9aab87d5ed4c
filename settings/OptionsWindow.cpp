#include "platform/GlobalHotkeys.h"
#include "settings/HotKeyEdit.h"
#include "settings/SettingsTable.h"
#include "shell/ErrorBox.h"
#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"
#include "upload/UploaderFile.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Lets only the digits through of the characters typed into the port field; other typed
// characters are dropped before the field sees them. Editing and moving keys (Backspace,
// Delete, Tab, arrows, Ctrl+A ...) carry no printable text and work as in every field.
class DigitsOnly : public QObject
{
public:
    using QObject::QObject;

protected:
    // Sees each event before the field does; returning true swallows it. One character that is not
    // a digit is enough to drop the whole key press.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            // Shift is not in this mask, so Shift+1, which types "!", is still dropped, while
            // combinations with Ctrl or Meta pass.
            const bool command = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
            bool printable = false;
            for (const QChar c : text)
                printable = printable || c.isPrint();
            if (printable && !command) {
                for (const QChar c : text) {
                    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                        return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void TMainForm::connectOptionsControls()
{
    for (QLineEdit* field :
         {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8, Edit9, EditUploader})
        connect(field, &QLineEdit::textChanged, this, &TMainForm::MarkPending);
    // What the user changes (as opposed to what a load puts in) is saved even where the load
    // could not show the stored value.
    for (const StoredSetting& s : storedSettings()) {
        const QString name = QLatin1String(s.name);
        QWidget* control = settingControl(s);
        if (auto* box = qobject_cast<QCheckBox*>(control))
            connect(box, &QCheckBox::clicked, this, [this, name] { MarkTouched(name); });
        else if (auto* keys = qobject_cast<HotKeyEdit*>(control))
            connect(keys, &HotKeyEdit::shortcutEdited, this, [this, name] { MarkTouched(name); });
        else if (auto* field = qobject_cast<QLineEdit*>(control))
            connect(field, &QLineEdit::textEdited, this, [this, name] { MarkTouched(name); });
    }
    connect(CheckBox1, &QCheckBox::toggled, this, &TMainForm::MarkPending);
    connect(CheckBox3, &QCheckBox::toggled, this, &TMainForm::MarkPending);
    connect(CheckBox2, &QCheckBox::toggled, this, &TMainForm::CheckBox2Click);
    connect(CheckBox4, &QCheckBox::toggled, this, &TMainForm::CheckBox4Click);
    Edit4->installEventFilter(new DigitsOnly(Edit4));

    connect(Button1, &QPushButton::clicked, this, guarded(&TMainForm::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(&TMainForm::Button2Click));
    connect(Button3, &QPushButton::clicked, this, guarded(&TMainForm::Button3Click));
    connect(Button4, &QPushButton::clicked, this, guarded(&TMainForm::Button4Click));
    connect(Button5, &QPushButton::clicked, this, guarded(&TMainForm::Button5Click));
    connect(Button6, &QPushButton::clicked, this, guarded(&TMainForm::Button6Click));
    connect(Button7, &QPushButton::clicked, this, guarded(&TMainForm::Button7Click));
    connect(Button8, &QPushButton::clicked, this, guarded(&TMainForm::Button8Click));
    connect(JvHTLabel1, &QLabel::linkActivated, this, &TMainForm::OpenInBrowser);
}

bool TMainForm::ApplyPending() const
{
    return Button5->isEnabled();
}

void TMainForm::MarkPending()
{
    Button5->setEnabled(true);
}

void TMainForm::CheckBox2Click()
{
    const bool on = CheckBox2->isChecked();
    Edit1->setEnabled(on);
    Button2->setEnabled(on);
    MarkPending();
}

void TMainForm::CheckBox4Click()
{
    setProxyControlsEnabled(CheckBox4->isChecked());
    MarkPending();
}

// The captions are switched together with their fields. CheckBox4 is left out, since it must stay
// usable to turn the proxy on again.
void TMainForm::setProxyControlsEnabled(bool on)
{
    for (QWidget* w : {static_cast<QWidget*>(Edit4), static_cast<QWidget*>(Edit5),
                       static_cast<QWidget*>(Edit6), static_cast<QWidget*>(Edit7),
                       static_cast<QWidget*>(Label7), static_cast<QWidget*>(Label8),
                       static_cast<QWidget*>(Label9), static_cast<QWidget*>(Label10)})
        w->setEnabled(on);
}

void TMainForm::Button1Click()
{
    RegisterCaptureHotKey(HotKey1->shortcut());
    // Needed here because connectOptionsControls connects the key field's edit signal to
    // MarkTouched, not to MarkPending.
    MarkPending();
}

void TMainForm::Button2Click()
{
    QString folder = settings().get(QStringLiteral("save_to")).text();
    // A stored path that is not an existing directory is dropped, so the dialog starts in its
    // default place.
    if (!QFileInfo(folder).isDir())
        folder.clear();
    QFileDialog dialog(this, QStringLiteral("Please, Select Folder"), folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        folder = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
        // The setText below does not emit textEdited, so the user's choice has to be recorded by
        // hand.
        MarkTouched(QStringLiteral("save_to"));
    }
    Edit1->setText(folder);
}

bool TMainForm::ServiceFieldAccepted()
{
    const QString text = Edit8->text();
    // What the last load put there (a stored text, even one that is no address) is kept as it
    // is, not refused: it is written only when the user changes it.
    const bool asLoaded = shown_.contains(QStringLiteral("service")) &&
                          shown_.value(QStringLiteral("service")) == text &&
                          !touched_.contains(QStringLiteral("service"));
    if (text.isEmpty() || asLoaded || serviceAddressFrom(text))
        return true;
    showWarningBox(this, malformedServiceAddressText(text));
    PageControl1->setCurrentWidget(TabAccount);
    Edit8->setFocus();
    Edit8->selectAll();
    return false;
}

void TMainForm::Button5Click()
{
    if (!ServiceFieldAccepted())
        return;
    SaveSettings();
    LoadSettings();
    Button5->setEnabled(false);
}

void TMainForm::Button3Click()
{
    if (!ServiceFieldAccepted())
        return;
    SaveSettings();
    LoadSettings();
    HideToTray();
    Button5->setEnabled(false);
}

void TMainForm::Button4Click()
{
    LoadSettings();
    HideToTray();
    Button5->setEnabled(false);
}

void TMainForm::Button7Click()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Import uploader"), QString(),
        QStringLiteral("Uploader files (*.sxcu *.json);;All files (*)"), nullptr,
        QFileDialog::DontUseNativeDialog);
    if (!path.isEmpty())
        ImportUploaderFile(path);
}

void TMainForm::ImportUploaderFile(const QString& path)
{
    QFile file(path);
    QString problem;
    UploaderRead read;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        const QByteArray json = file.read(uploaderFileLimit + 1);
        if (file.error() != QFileDevice::NoError)
            problem = file.errorString();
        else
            read = readUploaderFile(json);
        if (problem.isEmpty() && read.file) {
            // Stored as read: the file itself, whatever it is called.
            EditUploader->setText(QString::fromUtf8(json));
            MarkTouched(QStringLiteral("uploader"));
            ShowDestination();
            return;
        }
        if (problem.isEmpty())
            problem = read.problem;
    }
    showWarningBox(this, QStringLiteral("The uploader file \"%1\" was not imported: %2.")
                             .arg(QDir::toNativeSeparators(path), problem));
}

void TMainForm::Button8Click()
{
    EditUploader->clear();
    MarkTouched(QStringLiteral("uploader"));
    ShowDestination();
}

void TMainForm::ShowDestination()
{
    const UploaderRead read = EditUploader->text().isEmpty()
                                  ? UploaderRead{}
                                  : readUploaderFile(EditUploader->text().toUtf8());
    Label13->setText(read.file ? QStringLiteral("Uploads go to ") + read.file->shownName()
                               : QStringLiteral("Uploads go to the Vantelo service on ") +
                                     serviceHostText());
    Button8->setEnabled(!EditUploader->text().isEmpty());
}
