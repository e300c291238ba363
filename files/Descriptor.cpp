/*
 * Closes the held descriptor before taking over another's, and forgets the number as it closes, so
 * that none is closed twice.
 */
#include "files/Descriptor.h"

#include <unistd.h>

namespace vorcenter
{
    Descriptor& Descriptor::operator= (Descriptor&& other) noexcept
    {
        if (this != &other)
        {
            close();
            fd = std::exchange (other.fd, -1);
        }

        return *this;
    }

    Descriptor::~Descriptor()
    {
        close();
    }

    bool Descriptor::close()
    {
        return fd < 0 || ::close (std::exchange (fd, -1)) == 0;
    }
} // namespace vorcenter
