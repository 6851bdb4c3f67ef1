/*
 * Closes and replaces the descriptor a CUniqueFd owns, and fills two owners from one pipe2 call.
 */
#include "core/base/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void CUniqueFd::Reset(int fd)
{
    // Resetting to the descriptor already held leaves it open rather than closing it.
    if (m_fd >= 0 && m_fd != fd) {
        const int nSaved = errno;
        ::close(m_fd);
        errno = nSaved;
    }
    m_fd = fd;
}

bool MakePipe(CUniqueFd& readEnd, CUniqueFd& writeEnd, int nFlags)
{
    int aPipe[2];
    if (::pipe2(aPipe, nFlags) != 0) {
        // Reset keeps pipe2's errno, so the caller still sees why the pipe failed.
        readEnd.Reset();
        writeEnd.Reset();
        return false;
    }
    readEnd.Reset(aPipe[0]);
    writeEnd.Reset(aPipe[1]);
    return true;
}
