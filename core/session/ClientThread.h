#pragma once

#include <functional>

#include "core/base/WinThread.h"
#include "core/net/Socket.h"
#include "core/session/RequestCheck.h"
#include "core/settings/ProxyContext.h"

class CConnection;

// How long after the connection the browser's request head must have arrived whole, and how long a
// receive of its body may wait, before the connection is refused and closed.
constexpr int REQUEST_IDLE_TIMEOUT_MS = 60 * 1000;

// Serves the accepted connection on a client thread of its own, which takes it over. When no thread can
// be started the connection is answered as unavailable (AnswerUnavailable, ProxyThread.h) and closed.
// False in that case.
// nRequestTimeoutMs: the limit while the request is read, see REQUEST_IDLE_TIMEOUT_MS (0: no limit). onEnd, when
// given, runs once when the connection is done with: on the client thread as it ends, or before the
// return when no thread could be started; whoever waits for client threads to finish counts with it.
bool StartClientThread(CProxyContext& context, COwnedSocket browser, int nRequestTimeoutMs = REQUEST_IDLE_TIMEOUT_MS,
                       std::function<void()> onEnd = {});

// Serves one browser connection: reads and checks its first request, then hands the connection to the
// session for its kind (core/session/Sessions.h). Created for each accepted connection; the connection object it
// makes owns both sides and closes them when the thread ends.
class CClientThread : public CWinThread
{
public:
    CClientThread(CProxyContext& context, COwnedSocket browser);

    BOOL InitInstance() override { return TRUE; }
    int Run() override;

    // The time-out for reading the request (REQUEST_IDLE_TIMEOUT_MS); set before CreateThread. 0 waits
    // without limit.
    void SetRequestTimeout(int nMilliseconds) { m_nRequestTimeoutMs = nMilliseconds; }

private:
    // Everything between the start and the clean-up; returns at the first refusal or failure.
    void Serve(CConnection& connection);

    CProxyContext& m_context;
    COwnedSocket m_browser; // the accepted connection, until Run hands it to the connection object
    int m_nRequestTimeoutMs = REQUEST_IDLE_TIMEOUT_MS;
};
