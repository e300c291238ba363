#pragma once

#include <cstddef>

namespace vorcenter
{

    // UTF-8 as RFC 3629 has it: no overlong form (C0 80 for a zero), no surrogate, nothing past
    // U+10FFFF. The framework's own check lets overlong forms by, and its strings then count one
    // length and write another.
    bool isWellFormedUtf8 (const char* text, size_t bytes);
} // namespace vorcenter
