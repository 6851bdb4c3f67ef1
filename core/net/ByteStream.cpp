#include "core/net/ByteStream.h"

#include <cerrno>
#include <poll.h>

bool HasUnaskedBytes(const CByteStream& stream)
{
    if (stream.HasBufferedBytes())
        return true;
    // POLLIN covers the end of the stream as well as bytes: either way the connection cannot carry a
    // next answer that is known to be the answer to the next question.
    pollfd pfd{stream.PollDescriptor(), POLLIN | POLLRDHUP, 0};
    int nReady = 0;
    do {
        nReady = ::poll(&pfd, 1, 0);
    } while (nReady < 0 && errno == EINTR);
    return nReady != 0;
}
