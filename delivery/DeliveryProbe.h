#pragma once

#include <QJsonObject>

class TMainForm;

// What the end-to-end tests may read about the delivery: the alert, its button and timer, the
// notice and the latest address.
QJsonObject deliveryState(const TMainForm& form);
