#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

// Bytes placed right against an inaccessible page, so that a scan reading one byte outside them
// crashes the test instead of reading a neighbour's memory. With Guard::After the last byte is the
// last one before the guard page (over-reads); with Guard::Before the first byte is the first one after
// it (reads in front of the buffer).
class GuardedBuffer
{
public:
    enum class Guard
    {
        After,
        Before
    };

    explicit GuardedBuffer(std::string_view bytes, Guard guard = Guard::After) : m_nSize(bytes.size())
    {
        const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t nDataPages = (m_nSize + nPage - 1) / nPage + 1;
        m_nMapped = (nDataPages + 1) * nPage;
        void* pMap = mmap(nullptr, m_nMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pMap == MAP_FAILED)
            throw std::runtime_error("mmap failed");
        m_pBase = static_cast<char*>(pMap);
        if (guard == Guard::After) {
            mprotect(m_pBase + nDataPages * nPage, nPage, PROT_NONE);
            m_pData = m_pBase + nDataPages * nPage - m_nSize;
        } else {
            mprotect(m_pBase, nPage, PROT_NONE);
            m_pData = m_pBase + nPage;
        }
        if (m_nSize > 0)
            std::memcpy(m_pData, bytes.data(), m_nSize);
    }
    ~GuardedBuffer() { munmap(m_pBase, m_nMapped); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    char* Data() { return m_pData; }
    int Size() const { return static_cast<int>(m_nSize); }
    std::string Str() const { return std::string(m_pData, m_nSize); }

private:
    size_t m_nSize;
    size_t m_nMapped = 0;
    char* m_pBase = nullptr;
    char* m_pData = nullptr;
};

// Both placements, for runners that try every row against each guard.
inline constexpr GuardedBuffer::Guard BOTH_GUARDS[] = {GuardedBuffer::Guard::After, GuardedBuffer::Guard::Before};
