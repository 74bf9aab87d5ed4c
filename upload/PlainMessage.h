#pragma once

#include <QString>

class QWidget;

// A plain message box: the text, an OK button, the application title as caption, no icon.
void showPlainMessage(QWidget* owner, const QString& text);
