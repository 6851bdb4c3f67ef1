#pragma once

#include "core/base/Types.h"

// A self-owning thread object. CreateThread runs it at once on a thread of its own: InitInstance, then
// (if that succeeded) Run, then ExitInstance, and finally it deletes the object. The thread is detached:
// nobody joins it, and the process may end while it still runs. Operating-system threads are reused
// for later objects once their object has ended.
class CWinThread
{
public:
    CWinThread() = default;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;
    virtual ~CWinThread() = default;

    // Starts the thread; returns TRUE once it runs. On FALSE no thread exists and the caller still owns
    // the object.
    BOOL CreateThread();

    virtual BOOL InitInstance() { return TRUE; }
    virtual int Run() = 0;
    virtual int ExitInstance() { return m_nExitCode; }

    // Runs one object's life on the calling thread and deletes it; the thread pool's entry point.
    static void RunObject(CWinThread* pThread);

protected:
    int m_nExitCode = 0;
};

// Caps the C library's malloc arenas at one. With a thread per connection it would otherwise make an
// arena for nearly every thread up to eight per core, each keeping its own freed memory resident.
// Called once by the program's main before any thread starts.
void LimitMallocArenas();
