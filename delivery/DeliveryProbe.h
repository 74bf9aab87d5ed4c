#pragma once

#include <QByteArray>
#include <QJsonObject>

class TMainForm;

// What the end-to-end tests may read about the delivery: the alert, its button and timer, the
// notice and the latest address.
QJsonObject deliveryState(const TMainForm& form);

// A test entry point standing where the upload's reply comes in: "<0|1> <url>" delivers `url`,
// anonymous when the first word is 1. Only reachable through the state probe, which exists only
// when VANTELO_PROBE is set. False when the request is malformed.
bool deliverForTest(TMainForm& form, const QByteArray& request);
