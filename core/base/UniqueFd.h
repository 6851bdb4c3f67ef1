#pragma once

// The one owner of a file descriptor in the core: sockets (COwnedSocket in core/net/Socket.h is this
// type), the authority's folder and files, the trust commands' pipes and the tunnel's splice pipes.
// Move-only; whatever it holds when it is reset or destroyed is closed with close(2), on every path
// out of a scope, so no early return can leak a descriptor or close one twice.
class CUniqueFd
{
public:
    static constexpr int INVALID = -1;

    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    CUniqueFd(CUniqueFd&& other) noexcept : m_fd(other.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    ~CUniqueFd() { Reset(); }

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    // Gives up ownership without closing.
    int Release()
    {
        const int fd = m_fd;
        m_fd = INVALID;
        return fd;
    }
    // Closes what is held, then holds fd. errno is left as it was: the close on the way out of a failed
    // step must not replace the reason its caller is about to report.
    void Reset(int fd = INVALID);

private:
    int m_fd = INVALID;
};

// pipe2(2) into two owners: false (errno set, both left empty) when no pipe could be made.
bool MakePipe(CUniqueFd& readEnd, CUniqueFd& writeEnd, int nFlags);
