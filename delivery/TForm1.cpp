#include "delivery/TForm1.h"

#include "platform/WindowRoles.h"
#include "shell/ServiceAddress.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>

namespace {

const char* const NoticeText =
    "Screenshot has been uploaded, but it will be deleted after 24h. Please register on";

// The service's address as the link shows it: without the final "/".
QString linkText()
{
    QString text = serviceBaseUrl();
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// Where the last wrapped line of `text` ends when it is laid out `width` pixels wide.
int lastLineEnd(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal end = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        end = line.naturalTextWidth();
    }
    layout.endLayout();
    return qCeil(end);
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Vantelo"));
    setAttribute(Qt::WA_QuitOnClose, false);
    // The classic 8-point dialog font maps to the desktop's sans font.
    QFont dialogFont(QStringLiteral("Liberation Sans"));
    dialogFont.setStyleHint(QFont::SansSerif);
    dialogFont.setPixelSize(11);
    dialogFont.setLetterSpacing(QFont::PercentageSpacing, 96);
    setFont(dialogFont);
    setFixedSize(360, 99);

    Label1 = new QLabel(QString::fromLatin1(NoticeText), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setGeometry(32, 23, 274, 26);

    JvHTLabel1 = new QLabel(this);
    JvHTLabel1->setObjectName(QStringLiteral("JvHTLabel1"));
    JvHTLabel1->setTextFormat(Qt::RichText);
    showServiceAddress();
    JvHTLabel1->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    JvHTLabel1->setOpenExternalLinks(false);
    // Right after "register on": where this font ends the label's second line, not before the
    // place the dialog's design gives it.
    const int after = 32 + lastLineEnd(Label1->text(), font(), 274) +
                      QFontMetrics(font()).horizontalAdvance(QLatin1Char(' '));
    JvHTLabel1->setGeometry(qBound(144, after, width() - 147), 36, 147, 14);
    connect(JvHTLabel1, &QLabel::linkActivated, this, &TForm1::linkClicked);

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(136, 64, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::showServiceAddress()
{
    const QString target = serviceBaseUrl() + QStringLiteral("sign_up/");
    JvHTLabel1->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                            .arg(target.toHtmlEscaped(), linkText().toHtmlEscaped()));
}

void TForm1::showNotice()
{
    // The address may have changed in the options since the notice was made.
    showServiceAddress();
    platform::keepOffTaskbar(winId());
    const bool first = !centred_;
    if (first) {
        centred_ = true;
        centre();
    }
    show();
    raise();
    activateWindow();
    Button1->setFocus();
    if (first)
        centreOnceFramed(geometry().topLeft(), 150);
}

void TForm1::centre()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->geometry().center());
        move(frame.topLeft());
    }
}

// The window manager adds its frame only after the first showing; the notice is centred again
// with it, unless the user has moved it meanwhile.
void TForm1::centreOnceFramed(QPoint placed, int triesLeft)
{
    if (!isVisible() || geometry().topLeft() != placed)
        return;
    if (frameGeometry() != geometry()) {
        centre();
        return;
    }
    if (triesLeft > 0)
        QTimer::singleShot(20, this,
                           [this, placed, triesLeft] { centreOnceFramed(placed, triesLeft - 1); });
}

void TForm1::Button1Click()
{
    close();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // Closing only hides: the window stays for the rest of the run.
    event->accept();
    hide();
}
