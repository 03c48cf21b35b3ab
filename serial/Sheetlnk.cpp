// libsheetlnk.so: SHEETLNK, the serial communication component, with its property page and
// about box. Hosts create CCommCtrl (serial/CCommCtrl.h) and show TCCommPropPage
// (serial/forms/ControlDialogs.h); this file names the library's identity.

#include "serial/CCommCtrl.h"

extern "C" __attribute__((visibility("default"))) const char* SheetlnkProgId() {
    return ardmark::serial::kProgId;
}
