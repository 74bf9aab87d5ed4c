#pragma once

#include <QString>

class QWidget;

// A plain message box: the text, an OK button, the application title as caption, no icon.
void showPlainMessage(QWidget* owner, const QString& text);

// "Can't connect to " and the service's address; when its certificate was refused, why, on
// lines of their own.
QString cantConnectText(const QString& certificateProblem);
