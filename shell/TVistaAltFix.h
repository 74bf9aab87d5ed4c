#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace platform {
class KeyboardCueWatch;
}

// Repaints a window's controls once the application is idle after the window's keyboard cues
// changed (the user pressed Alt): where the system leaves stale cues behind (Windows 6 and later
// with visual themes). Elsewhere the platform has nothing to watch and the fix stays inactive.
class TVistaAltFix : public QObject
{
    Q_OBJECT
public:
    explicit TVistaAltFix(QObject* owner);
    ~TVistaAltFix() override;

    bool isActive() const { return watch_ != nullptr; }
    // Forms repainted so far, one count per form and idle moment (for tests).
    int repaintCount() const { return repaints_; }

private:
    void cuesChanged(WId window);
    void idleScan();

    std::unique_ptr<platform::KeyboardCueWatch> watch_;
    QList<QPointer<QWidget>> pending_;
    int repaints_ = 0;
};
