#include "platform/Autostart.h"
#include "settings/HotKeyEdit.h"
#include "shell/MainForm.h"
#include "shell/ServiceAddress.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

namespace {

// Returns the concrete widget type, so creating, naming and placing fit in one expression that
// assigns to a typed member. The position counts from the parent's top left corner, not from the
// window's.
template <class W> W* place(W* widget, const char* name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int l, int t, int w, int h)
{
    return place(new QLabel(text, parent), name, l, t, w, h);
}

QLineEdit* edit(QWidget* parent, const char* name, int l, int t, int w, int h)
{
    return place(new QLineEdit(parent), name, l, t, w, h);
}

QLineEdit* passwordEdit(QWidget* parent, const char* name, int l, int t, int w, int h)
{
    QLineEdit* field = edit(parent, name, l, t, w, h);
    field->setEchoMode(QLineEdit::Password);
    // The property takes a Unicode code point; 42 is the asterisk, which replaces the style's own
    // mask character.
    field->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    return field;
}

} // namespace

void TMainForm::createOptionsControls()
{
    PageControl1 = place(new QTabWidget(this), "PageControl1", 7, 8, 378, 225);
    TabConfig = new QWidget;
    TabConfig->setObjectName(QStringLiteral("TabConfig"));
    TabAccount = new QWidget;
    TabAccount->setObjectName(QStringLiteral("TabAccount"));
    PageControl1->addTab(TabConfig, QStringLiteral("Config"));
    PageControl1->addTab(TabAccount, QStringLiteral("Account"));

    // Tab "Config", in tab order.
    Label4 = label(TabConfig, "Label4", QStringLiteral("Hot Key:"), 10, 19, 41, 13);
    // 69 rather than 65 pixels: the narrower field cuts "Shift+Ctrl+F5" with our font.
    HotKey1 = place(new HotKeyEdit(TabConfig), "HotKey1", 56, 16, 69, 20);
    Button1 =
        place(new QPushButton(QStringLiteral("Set Key"), TabConfig), "Button1", 128, 16, 75, 20);
    HotKeyState = label(TabConfig, "HotKeyState", QString(), 56, 37, 184, 13);
    HotKeyState->setStyleSheet(QStringLiteral("color: #b00000"));
    HotKeyState->setFocusPolicy(Qt::NoFocus);
    CheckBox1 =
        place(new QCheckBox(platform::autostartCaption(), TabConfig), "CheckBox1", 242, 8, 113, 17);
    CheckBox2 = place(new QCheckBox(QStringLiteral("Save to folder:"), TabConfig), "CheckBox2", 8,
                      51, 97, 17);
    Edit1 = edit(TabConfig, "Edit1", 8, 70, 321, 21);
    Button2 = place(new QPushButton(QStringLiteral("..."), TabConfig), "Button2", 337, 70, 25, 21);
    CheckBox3 = place(new QCheckBox(QStringLiteral("Copy Url to clipboard"), TabConfig),
                      "CheckBox3", 242, 29, 121, 17);
    GroupBox2 =
        place(new QGroupBox(QStringLiteral("Proxy"), TabConfig), "GroupBox2", 8, 99, 353, 90);
    Edit5 = edit(GroupBox2, "Edit5", 72, 36, 113, 21);
    Edit4 = edit(GroupBox2, "Edit4", 72, 60, 65, 21);
    CheckBox4 =
        place(new QCheckBox(QStringLiteral("Use proxy"), GroupBox2), "CheckBox4", 8, 16, 81, 17);
    Edit6 = edit(GroupBox2, "Edit6", 244, 36, 100, 21);
    Edit7 = passwordEdit(GroupBox2, "Edit7", 244, 60, 100, 21);
    Label7 = label(GroupBox2, "Label7", QStringLiteral("HTTP proxy:"), 7, 40, 60, 13);
    Label8 = label(GroupBox2, "Label8", QStringLiteral("Port:"), 45, 64, 22, 13);
    Label9 = label(GroupBox2, "Label9", QStringLiteral("Login:"), 210, 41, 29, 13);
    Label10 = label(GroupBox2, "Label10", QStringLiteral("Password:"), 190, 65, 49, 13);

    // Tab "Account", in tab order.
    Edit2 = edit(TabAccount, "Edit2", 60, 10, 109, 21);
    Edit3 = passwordEdit(TabAccount, "Edit3", 60, 34, 109, 21);
    Button6 = place(new QPushButton(QStringLiteral("Test Connection"), TabAccount), "Button6", 172,
                    34, 109, 21);
    Label5 = label(TabAccount, "Label5", QStringLiteral("Login:"), 26, 15, 29, 13);
    Label6 = label(TabAccount, "Label6", QStringLiteral("Password:"), 6, 40, 49, 13);
    JvHTLabel1 = label(TabAccount, "JvHTLabel1", QString(), 60, 63, 207, 27);
    JvHTLabel1->setTextFormat(Qt::RichText);
    JvHTLabel1->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The service the account belongs to, and what its certificate is checked against besides
    // the system's trust store.
    Edit8 = edit(TabAccount, "Edit8", 60, 100, 302, 21);
    Edit9 = edit(TabAccount, "Edit9", 60, 124, 302, 21);
    Edit9->setPlaceholderText(QStringLiteral("the system's trust store only"));
    Button7 = place(new QPushButton(QStringLiteral("Import uploader..."), TabAccount), "Button7",
                    60, 150, 109, 21);
    Button8 = place(new QPushButton(QStringLiteral("The Vantelo service"), TabAccount), "Button8",
                    172, 150, 109, 21);
    Label13 = label(TabAccount, "Label13", QString(), 60, 176, 302, 13);
    Label13->setTextFormat(Qt::PlainText); // an uploader file's name is anyone's text
    EditUploader = edit(TabAccount, "EditUploader", 0, 0, 0, 0);
    EditUploader->setEchoMode(QLineEdit::Password);
    EditUploader->setVisible(false);
    Label11 = label(TabAccount, "Label11", QStringLiteral("Service:"), 16, 104, 40, 13);
    Label12 = label(TabAccount, "Label12", QStringLiteral("CA file:"), 17, 128, 39, 13);

    Button3 = place(new QPushButton(QStringLiteral("OK"), this), "Button3", 150, 240, 75, 25);
    Button4 = place(new QPushButton(QStringLiteral("Cancel"), this), "Button4", 230, 240, 75, 25);
    Button5 = place(new QPushButton(QStringLiteral("Apply"), this), "Button5", 310, 240, 75, 25);
    Button3->setDefault(true);

    for (QWidget* w : {static_cast<QWidget*>(Label4), static_cast<QWidget*>(Label7),
                       static_cast<QWidget*>(Label8), static_cast<QWidget*>(Label9),
                       static_cast<QWidget*>(Label10), static_cast<QWidget*>(Label5),
                       static_cast<QWidget*>(Label6), static_cast<QWidget*>(Label11),
                       static_cast<QWidget*>(Label12), static_cast<QWidget*>(Label13)})
        w->setFocusPolicy(Qt::NoFocus);
}
