#pragma once

#include <QString>

#include <string>

// Windows' wide strings and its error texts, shared by the backends in this folder.
namespace platform::windows {

inline std::wstring wide(const QString& text)
{
    return text.toStdWString();
}

// The system's sentence for an error code (GetLastError, or a registry function's answer).
QString systemMessage(unsigned long code);

} // namespace platform::windows
