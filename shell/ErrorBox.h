#pragma once

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// The failure's text with a full stop added when it has none.
QString errorBoxText(const QString& failure);

// The program's error box: the text, the application title as caption, the error icon.
void showErrorBox(QWidget* owner, const QString& failure);

// A warning box with the application title as caption. Like every box here it shows its text
// as plain text: file names, system messages and the service's words are never markup.
void showWarningBox(QWidget* owner, const QString& text);
void showInformationBox(QWidget* owner, const QString& text);
// The same warning, shown once the event loop runs and modal to its owner only; returns at once.
void showWarningBoxOnceRunning(QWidget* owner, const QString& text);

// Runs an event handler so that no exception crosses Qt's event loop: a failure ends the
// handler and is shown in the error box. Returns false when the handler failed.
template <class Handler> bool runGuarded(QWidget* owner, Handler&& handler)
{
    try {
        std::forward<Handler>(handler)();
        return true;
    } catch (const std::exception& e) {
        showErrorBox(owner, QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorBox(owner, QStringLiteral("Unknown error"));
    }
    return false;
}
