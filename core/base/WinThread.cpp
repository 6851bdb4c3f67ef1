// Thread objects on POSIX threads. A proxy starts one thread per connection, and a new operating-system
// thread costs more than serving a small page: its stack is mapped and faulted in, and at its end the
// C library hands the stack back with madvise, which stops every core to flush its TLB. So a thread
// whose object has finished waits a little for the next object instead of ending, and CreateThread
// hands a new object to such a waiting thread when there is one. Each object still runs at once on a
// thread of its own: nothing is ever queued behind another object.
//
// Threads are detached; nobody joins them, and the process may end while they run or wait. The pool is
// never destroyed for that reason.
//
// After a burst (many objects at once, then few) the C library keeps the freed memory of the burst's
// relays and tunnels resident: with one arena, its free chunks sit between live ones and are not at the
// heap's top, so free never gives them back. malloc_trim(0) hands every whole free page back. It walks
// the arena's free lists under the arena's lock, so it runs once per burst, when the running objects
// fall to a quarter of the burst's peak, never per object. Measured: 2,000 tunnels through
// glimmerwhisk_headless, 1 KB each way, then closed: Private_Dirty (/proc/PID/smaps_rollup) 54.8 MB at
// the peak, four seconds after the end 12.9 MB without the trim and 1.3 MB with it.
#include "core/base/WinThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <malloc.h>
#include <mutex>
#include <pthread.h>
#include <vector>

namespace {

// A client thread's relay holds about 140 KiB. The C library takes the thread's static TLS out of the
// same mapping, and under ThreadSanitizer that is about 790 KiB. Only the pages used become resident, so
// the room costs address space, not memory.
constexpr size_t THREAD_STACK_BYTES = 2 * 1024 * 1024;
constexpr auto IDLE_THREAD_WAIT = std::chrono::seconds(2); // how long a finished thread waits for work
constexpr size_t MAX_IDLE_THREADS = 64;                    // more finished threads than this end at once
constexpr size_t BURST_RUNNING = 256; // running objects that make a burst worth a trim once it is over

class CThreadPool
{
public:
    static CThreadPool& Get()
    {
        static CThreadPool* s_pPool = new CThreadPool;
        return *s_pPool;
    }

    bool Start(CWinThread* pObject)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_nPeakRunning = std::max(m_nPeakRunning, ++m_nRunning);
            if (!m_lstIdle.empty()) {
                Worker* pWorker = m_lstIdle.back();
                m_lstIdle.pop_back();
                pWorker->pNext = pObject;
                pWorker->cv.notify_one();
                return true;
            }
        }
        auto* pWorker = new Worker;
        pWorker->pNext = pObject;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) {
            delete pWorker;
            ObjectEnded();
            return false;
        }
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES);
        pthread_t thread;
        int nErr = pthread_create(&thread, &attr, &CThreadPool::WorkerMain, pWorker);
        pthread_attr_destroy(&attr);
        if (nErr != 0) {
            delete pWorker;
            ObjectEnded();
            return false;
        }
        return true;
    }

    // Counts an object off; trims the heap when that ends a burst.
    void ObjectEnded()
    {
        bool bTrim = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_nRunning;
            bTrim = m_nPeakRunning >= BURST_RUNNING && m_nRunning <= m_nPeakRunning / 4;
            if (bTrim)
                m_nPeakRunning = m_nRunning;
        }
        if (bTrim)
            malloc_trim(0);
    }

private:
    struct Worker
    {
        std::condition_variable cv;
        CWinThread* pNext = nullptr; // the object to run next; set by Start, under the pool's lock
    };

    static void* WorkerMain(void* pArg)
    {
        auto* pWorker = static_cast<Worker*>(pArg);
        CThreadPool& pool = Get();
        // The first object was set before the thread was created; later ones under the lock below.
        CWinThread* pObject = pWorker->pNext;
        pWorker->pNext = nullptr;
        while (pObject != nullptr) {
            CWinThread::RunObject(pObject);
            pool.ObjectEnded();
            pObject = pool.WaitForNext(pWorker);
        }
        delete pWorker;
        return nullptr;
    }

    // Parks the worker until Start hands it an object, or returns nullptr when the wait ran out (or
    // enough threads are parked already) and the worker must end.
    CWinThread* WaitForNext(Worker* pWorker)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_lstIdle.size() >= MAX_IDLE_THREADS)
            return nullptr;
        m_lstIdle.push_back(pWorker);
        pWorker->cv.wait_for(lock, IDLE_THREAD_WAIT, [pWorker] { return pWorker->pNext != nullptr; });
        CWinThread* pObject = pWorker->pNext;
        pWorker->pNext = nullptr;
        if (pObject == nullptr)
            m_lstIdle.erase(std::find(m_lstIdle.begin(), m_lstIdle.end(), pWorker));
        return pObject;
    }

    std::mutex m_mutex;
    std::vector<Worker*> m_lstIdle; // parked workers, the most recently parked last
    size_t m_nRunning = 0;          // objects started and not yet ended
    size_t m_nPeakRunning = 0;      // the most running since the last trim
};

} // namespace

BOOL CWinThread::CreateThread()
{
    return CThreadPool::Get().Start(this) ? TRUE : FALSE;
}

void CWinThread::RunObject(CWinThread* pThread)
{
    if (pThread->InitInstance())
        pThread->m_nExitCode = pThread->Run();
    pThread->ExitInstance();
    delete pThread;
}

void LimitMallocArenas()
{
    mallopt(M_ARENA_MAX, 1);
}
