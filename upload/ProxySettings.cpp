#include "shell/MainForm.h"

// The HTTP client arrives with the upload; until then there is nothing to configure.
void TMainForm::ApplyProxySettings() {}
