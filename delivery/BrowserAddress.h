#pragma once

#include <QString>

// What becomes of an address that is to be opened in the browser.
struct BrowserAddress
{
    enum class Verdict {
        Open,             // `text` goes to the browser
        NotWeb,           // not an http:// or https:// address: ignored without a word
        ControlCharacter, // a line end, tab or other control character inside: the user is told
    };
    Verdict verdict = Verdict::NotWeb;
    QString text; // the address as opened: without the white space around it
};

// The address is opened without the white space around it (a reply's line end stays part of
// the stored and shown address, but not of what is opened); only http:// and https:// open.
BrowserAddress browserAddress(const QString& address);

// What the user reads when an address is not opened for holding a control character.
QString controlCharacterText(const QString& address);
