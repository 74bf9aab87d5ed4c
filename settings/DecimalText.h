#pragma once

#include <QString>

#include <optional>

// The number a stored text holds: plain digits with an optional minus sign, nothing else.
std::optional<int> decimalNumber(const QString& text);
