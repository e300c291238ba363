#include "desktop/DisplayScale.h"

namespace vorcenter
{
    // macOS scales windows by itself.
    DisplayScale::Settings DisplayScale::read()
    {
        return {};
    }
} // namespace vorcenter
