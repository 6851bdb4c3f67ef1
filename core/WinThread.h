#pragma once

#include "core/Types.h"

// A self-owning thread object. CreateThread starts an operating-system thread that runs InitInstance,
// then (if that succeeded) Run, then ExitInstance, and finally deletes the object. The thread is
// detached: nobody joins it, and the process may end while it still runs.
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

protected:
    int m_nExitCode = 0;

private:
    static void* ThreadMain(void* pThis);
};
