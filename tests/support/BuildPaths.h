#pragma once

#include <QString>

// Where this checkout's build put the programs the tests start, and its source folder. They
// are compiled into one small file of their own, so that every other test file is the same
// text in every checkout and a second checkout takes its objects from the compiler cache.
namespace testsupport {

QString programUnderTest();              // the program with its test hooks
QString installedProgram();              // the program that is installed and packaged
QString titleWindowProgram();            // another program's window with a chosen title
QString silentClipboardManagerProgram(); // a clipboard manager that never answers
QString applyAutostartProgram();         // the options window's Apply of the login entry
QString imageServiceProgram();           // vantelo-image-service
QString sourceDir();

} // namespace testsupport
