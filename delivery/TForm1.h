#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The anonymous-upload notice: says that an upload without an account is deleted after a while
// and links to the service's sign-up page. Created hidden, shown at most once per run.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    // Brings the notice up on top of everything and gives it the keyboard focus; centred on the
    // screen the first time.
    void showNotice();
    void Button1Click();

    QLabel* Label1 = nullptr;
    QLabel* JvHTLabel1 = nullptr;
    QPushButton* Button1 = nullptr;

signals:
    // The link was clicked; the address is the link's target.
    void linkClicked(const QString& address);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showServiceAddress();
    void centre();
    void centreOnceFramed(QPoint placed, int triesLeft);
    bool centred_ = false;
};
