#pragma once

namespace vorcenter
{
    // The id of the mount that name in the folder open as folder lies on (the folder itself for an
    // empty name), never through a link at name: a bind mount of the same file system shares its
    // device number, never its mount id. Zero where the system can't tell (Linux before 5.8, others).
    unsigned long long mountIdOf (int folder, const char* name = "");

    // Whether two open files lie on one mount, so that a rename between them can succeed: the same
    // device and, where the system tells, the same mount id.
    bool onSameMount (int a, int b);
} // namespace vorcenter
