#pragma once

#include <QObject>

// Repaints a window's controls after its keyboard cues change. Only needed where the
// toolkit leaves stale cues behind; Qt repaints them itself, so the fix stays inactive here.
class TVistaAltFix : public QObject
{
    Q_OBJECT
public:
    explicit TVistaAltFix(QObject* owner) : QObject(owner) {}
    bool isActive() const { return false; }
};
