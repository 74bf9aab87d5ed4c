#pragma once

#include <QWidget>

// The anonymous-upload notice.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
};
