#include "platform/FrameworkFonts.h"

// The system lists fonts lazily here.
void platform::skipFrameworkFontScan() {}
