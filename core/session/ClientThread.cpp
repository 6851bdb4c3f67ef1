// A client thread serves one accepted browser connection: it reads and checks the first request and
// hands the connection to the session for its kind (core/session/Sessions.h): a plain exchange, a tunnel passed
// through, or an intercepted https connection. The connection object (core/session/Connection.h) owns both
// sides and ends them, whatever path the session took.
//
// Current browsers (the mode policy, CModePolicy, from the command line) change what the checks allow
// (HTTP/1.1, the methods of scripts, CONNECT to port 443), that error pages carry a status line, and
// how heads are rewritten; without the mode a connection carries one HTTP/1.0 request, as it always did.
//
// Time-outs towards the browser while the request is read: a head that has not arrived whole within the
// time-out of the connection's start is refused, so a browser that opens a connection and never uses it,
// or trickles its head, does not hold a thread for ever.
#include "core/session/ClientThread.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/base/Log.h"
#include "core/http/RequestReader.h"
#include "core/session/Connection.h"
#include "core/session/ProxyThread.h"
#include "core/session/Sessions.h"

namespace {

// A client thread that calls back once its connection is served, after everything it owned is closed.
class CHookedClientThread : public CClientThread
{
public:
    CHookedClientThread(CProxyContext& context, COwnedSocket browser, std::function<void()> onEnd)
        : CClientThread(context, std::move(browser)), m_onEnd(std::move(onEnd))
    {}

    int ExitInstance() override
    {
        int nCode = CClientThread::ExitInstance();
        m_onEnd();
        return nCode;
    }

private:
    std::function<void()> m_onEnd;
};

} // namespace

bool StartClientThread(CProxyContext& context, COwnedSocket browser, int nRequestTimeoutMs, std::function<void()> onEnd)
{
    const SOCKET sBrowser = browser.Get(); // open until the thread object is deleted
    CClientThread* pThread = onEnd ? new CHookedClientThread(context, std::move(browser), onEnd)
                                   : new CClientThread(context, std::move(browser));
    pThread->SetRequestTimeout(nRequestTimeoutMs);
    if (pThread->CreateThread())
        return true;
    // No thread will serve this browser: it is told so, and its connection closes with the object
    // rather than wait.
    LogWrite(LogLevel::Error, "no thread for a new connection: %s", std::strerror(errno));
    AnswerUnavailable(sBrowser, context.Mode());
    delete pThread;
    if (onEnd)
        onEnd();
    return false;
}

CClientThread::CClientThread(CProxyContext& context, COwnedSocket browser)
    : m_context(context), m_browser(std::move(browser))
{}

int CClientThread::Run()
{
    CConnection connection(m_context, std::move(m_browser), m_nRequestTimeoutMs);
    Serve(connection);
    connection.Close();
    return 0;
}

void CClientThread::Serve(CConnection& connection)
{
    SetNoDelay(connection.BrowserSocket().RawDescriptor());
    CRequestReader reader(connection.BrowserSocket(), m_nRequestTimeoutMs);
    CheckedRequest request;
    if (!connection.ReadRequest(reader, request))
        return;
    // The head's deadline is over; the body may take as long as it needs while it keeps coming.
    connection.BrowserSocket().SetReceiveTimeout(m_nRequestTimeoutMs);
    const std::shared_ptr<CHttpsInterception>& spHttps = connection.Start().m_spHttps;
    // An intercepted tunnel opens its origin connection only once the browser has begun its handshake.
    if (request.bTunnel && spHttps && !spHttps->PassesThrough(request.server)) {
        CInterceptedSession(connection, request).Serve(reader);
        return;
    }
    if (!connection.ConnectToServer(request))
        return;
    if (request.bTunnel)
        ServeTunnel(connection, reader, request);
    else
        ServeExchange(connection, reader, request);
}
