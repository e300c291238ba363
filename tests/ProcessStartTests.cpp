#include "files/ProcessStart.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vorcenter
{
    // HOME when it is absolute; else the password entry's folder when that is; else none, and the
    // program refuses to start.
    TEST (ProcessStart, AHomeThatIsNoAbsolutePathIsTakenFromThePasswordEntry)
    {
        const struct
        {
            const char* variable;
            const char* passwordEntry;
            const char* expected;
        } cases[] = {
            { "/home/ada", "/home/other", "/home/ada" },
            { "/", "/home/ada", "/" },
            { "", "/home/ada", "/home/ada" },
            { "ada", "/home/ada", "/home/ada" },
            { "./ada", "/home/ada", "/home/ada" },
            { "~/ada", "/home/ada", "/home/ada" },
            { "", "", "" },
            { "ada", "", "" },
            { "", "home/ada", "" },
            { "../ada", "relative", "" },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.variable) + " | " + c.passwordEntry);
            EXPECT_EQ (ProcessStart::homeFolder (c.variable, c.passwordEntry), juce::String (c.expected));
        }

        // This process's own: a relative HOME is replaced by the entry's folder.
        const auto* entry = ::getpwuid (::getuid());
        ASSERT_NE (entry, nullptr);
        const testing_support::ScopedEnv relative ("HOME", "relative");
        EXPECT_EQ (ProcessStart::settleHome(), "");
        EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("HOME", {}), juce::String (entry->pw_dir));
    }

    // In a child with some of 0-2 closed: each is opened on /dev/null, so the next file opened takes
    // none of their numbers.
    TEST (ProcessStart, ClosedStandardDescriptorsAreOpenedOnDevNull)
    {
        struct stat devNull = {};
        ASSERT_EQ (::stat ("/dev/null", &devNull), 0);

        for (const auto closed : { 0b111, 0b001, 0b010, 0b100, 0b101 })
        {
            SCOPED_TRACE (closed);
            const auto child = ::fork();
            ASSERT_GE (child, 0);

            if (child == 0)
            {
                for (int fd = 0; fd <= 2; ++fd)
                    if ((closed & (1 << fd)) != 0)
                        ::close (fd);

                if (! ProcessStart::openStandardDescriptors())
                    ::_exit (10);

                for (int fd = 0; fd <= 2; ++fd)
                {
                    struct stat info = {};

                    if ((closed & (1 << fd)) != 0
                        && (::fstat (fd, &info) != 0 || info.st_rdev != devNull.st_rdev || ! S_ISCHR (info.st_mode)))
                        ::_exit (11 + fd);
                }

                const auto next = ::open ("/dev/null", O_RDONLY);
                ::_exit (next > 2 ? 0 : 20);
            }

            int status = 0;
            ASSERT_EQ (::waitpid (child, &status, 0), child);
            ASSERT_TRUE (WIFEXITED (status));
            EXPECT_EQ (WEXITSTATUS (status), 0);
        }
    }
} // namespace vorcenter
