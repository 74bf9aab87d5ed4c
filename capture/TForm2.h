#pragma once

#include <QWidget>

// The capture window: the full-screen selection overlay, then the editor of the same capture.
class TForm2 : public QWidget
{
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);
};
