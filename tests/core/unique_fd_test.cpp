// The descriptor owner: each descriptor closed exactly once, by whoever holds it last. A closed write
// end is seen from its pipe's read end (the end of the stream), never by guessing at descriptor
// numbers, which the system hands out again at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <utility>

#include "core/base/UniqueFd.h"

namespace {

// A pipe whose write end is owned by the test; the read end tells whether that end is still open.
struct WatchedPipe
{
    CUniqueFd readEnd;
    CUniqueFd writeEnd;

    WatchedPipe() { EXPECT_TRUE(MakePipe(readEnd, writeEnd, O_CLOEXEC | O_NONBLOCK)); }

    // True once every copy of the write end is closed: the read end is at the end of the stream.
    bool WriteEndClosed() const
    {
        char c;
        return ::read(readEnd.Get(), &c, 1) == 0;
    }
};

TEST(UniqueFd, ClosesWhatItHoldsLastAndOnlyThat)
{
    WatchedPipe pipe;
    ASSERT_TRUE(pipe.readEnd.IsValid());
    ASSERT_TRUE(pipe.writeEnd.IsValid());
    {
        CUniqueFd moved(std::move(pipe.writeEnd));
        EXPECT_FALSE(pipe.writeEnd.IsValid());
        CUniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_FALSE(moved.IsValid());
        EXPECT_FALSE(pipe.WriteEndClosed()); // no move closed it
    }
    EXPECT_TRUE(pipe.WriteEndClosed()); // the last holder did
}

TEST(UniqueFd, AssignmentAndResetCloseTheOldDescriptor)
{
    WatchedPipe first;
    WatchedPipe second;
    first.writeEnd = std::move(second.writeEnd);
    EXPECT_TRUE(first.WriteEndClosed());
    EXPECT_FALSE(second.WriteEndClosed());

    first.writeEnd.Reset();
    EXPECT_TRUE(second.WriteEndClosed());
    EXPECT_FALSE(first.writeEnd.IsValid());
}

TEST(UniqueFd, ReleaseGivesUpOwnershipWithoutClosing)
{
    WatchedPipe pipe;
    int fd = -1;
    {
        CUniqueFd owner(std::move(pipe.writeEnd));
        fd = owner.Release();
        EXPECT_FALSE(owner.IsValid());
    }
    EXPECT_FALSE(pipe.WriteEndClosed());
    CUniqueFd adopted(fd);
    adopted.Reset();
    EXPECT_TRUE(pipe.WriteEndClosed());
}

TEST(UniqueFd, ResettingToTheHeldDescriptorKeepsItOpen)
{
    WatchedPipe pipe;
    pipe.writeEnd.Reset(pipe.writeEnd.Get());
    EXPECT_FALSE(pipe.WriteEndClosed());
    EXPECT_EQ(::write(pipe.writeEnd.Get(), "x", 1), 1);
}

// A failed step's caller reports errno after its owners went out of scope.
TEST(UniqueFd, ClosingLeavesErrnoAsItWas)
{
    WatchedPipe pipe;
    CUniqueFd closedTwice(::dup(pipe.readEnd.Get()));
    ASSERT_TRUE(closedTwice.IsValid());
    ::close(closedTwice.Get()); // so that its own close fails with EBADF
    errno = EACCES;
    closedTwice.Reset();
    EXPECT_EQ(errno, EACCES);
}

} // namespace
