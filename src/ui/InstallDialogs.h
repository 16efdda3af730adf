// Fills the hooks through which the modules ask for dialogs: the token engine's default PIN
// callback (the PIN window, run on the GUI thread whichever thread asks) and the COM library's
// provider dialogs; the COM helpers' message boxes go to the UI services. The program that shows
// a user interface calls it once its QApplication exists.
#pragma once

namespace velmora::dialogs {

void InstallDialogs();

} // namespace velmora::dialogs
