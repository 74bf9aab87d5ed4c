#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// The cookies one HTTP client received, sent back on its later requests.
class CookieJar
{
public:
    // Takes one Set-Cookie value: name=value and attributes. A cookie of the same name is
    // replaced; one that expires now (Max-Age of 0 or less) is dropped.
    void receive(const QByteArray& setCookie);
    // The Cookie header value ("a=1; b=2"), empty when there are none.
    QByteArray header() const;
    bool isEmpty() const { return cookies_.isEmpty(); }

private:
    QList<QPair<QByteArray, QByteArray>> cookies_;
};
