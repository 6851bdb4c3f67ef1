// Thread objects on POSIX threads. Each thread is created detached with a modest stack: a proxy holds
// one thread per open connection, and hundreds of idle connections must not reserve gigabytes.
#include "core/WinThread.h"

#include <pthread.h>

namespace {

constexpr size_t THREAD_STACK_BYTES = 512 * 1024;

} // namespace

BOOL CWinThread::CreateThread()
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return FALSE;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES);
    pthread_t thread;
    int nErr = pthread_create(&thread, &attr, &CWinThread::ThreadMain, this);
    pthread_attr_destroy(&attr);
    return nErr == 0 ? TRUE : FALSE;
}

void* CWinThread::ThreadMain(void* pThis)
{
    auto* pThread = static_cast<CWinThread*>(pThis);
    if (pThread->InitInstance())
        pThread->m_nExitCode = pThread->Run();
    pThread->ExitInstance();
    delete pThread;
    return nullptr;
}
