#include "platform/GlobalHotkeys.h"
#include "settings/HotKeyEdit.h"
#include "shell/ErrorBox.h"
#include "shell/MainForm.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Lets only the digits and Backspace through to the port field; other typed characters
// are dropped before the field sees them. Keys that type nothing (arrows, Delete) pass.
class DigitsOnly : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent*>(event)->text();
            if (!text.isEmpty()) {
                const QChar c = text.at(0);
                const bool allowed =
                    text.size() == 1 &&
                    ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('\b'));
                if (!allowed)
                    return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void TMainForm::connectOptionsControls()
{
    for (QLineEdit* field : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7})
        connect(field, &QLineEdit::textChanged, this, &TMainForm::MarkPending);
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
    MarkPending();
}

void TMainForm::Button2Click()
{
    QString folder = settings().get(QStringLiteral("save_to")).text();
    if (!QFileInfo(folder).isDir())
        folder.clear();
    QFileDialog dialog(this, QStringLiteral("Please, Select Folder"), folder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    if (!folder.isEmpty())
        dialog.setDirectory(folder);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        folder = QDir::toNativeSeparators(dialog.selectedFiles().constFirst());
    Edit1->setText(folder);
}

void TMainForm::Button5Click()
{
    SaveSettings();
    LoadSettings();
    Button5->setEnabled(false);
}

void TMainForm::Button3Click()
{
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
