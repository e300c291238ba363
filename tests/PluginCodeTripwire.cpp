// A stand-in for a plug-in's code, for the tests that check no plug-in code is ever loaded: loading
// it leaves a mark at the path in VORLANE_PLUGIN_CODE_MARK, before anything of it could be called.

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    __attribute__ ((constructor)) void leaveMark()
    {
        if (const char* path = std::getenv ("VORLANE_PLUGIN_CODE_MARK"))
        {
            const int fd = ::open (path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);

            if (fd >= 0)
                ::close (fd);
        }
    }
} // namespace
