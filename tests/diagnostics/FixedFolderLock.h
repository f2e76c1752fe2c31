#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The self-test and the demo data work in fixed folders in /tmp; tests that
// touch them hold this lock (the built application's self-test run takes it
// too), so runs on one machine never meet there.
class FixedFolderLock {
public:
    FixedFolderLock()
        : m_fd(::open("/tmp/velmora-selftest.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~FixedFolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FixedFolderLock(const FixedFolderLock&) = delete;
    FixedFolderLock& operator=(const FixedFolderLock&) = delete;

private:
    int m_fd;
};
