#pragma once

#include <utility>

namespace vorcenter
{
    // Owns one open file descriptor and closes it on every way out.
    class Descriptor
    {
    public:
        Descriptor() = default;
        explicit Descriptor (int descriptor) : fd (descriptor) {}
        Descriptor (Descriptor&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
        Descriptor& operator= (Descriptor&& other) noexcept;
        ~Descriptor();

        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;

        int get() const { return fd; }
        bool isOpen() const { return fd >= 0; }

        // Gives the descriptor up without closing it.
        int release() { return std::exchange (fd, -1); }

        // Some file systems report a late write error only here, so a writer asks for the result.
        bool close();

    private:
        int fd = -1;
    };
} // namespace vorcenter
