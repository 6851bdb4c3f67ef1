// One browser connection, one request, in this order:
//   intake      the request line is read and checked (method, URL, scheme, version, host) as soon as
//               it is whole, then the rest of the header block; the first failing check decides the
//               error page, which is sent raw (no status line) before the connection is closed;
//   forwarding  direct: the request line rewritten to path form; upstream: the head byte for byte;
//               then the request body, exactly Content-Length bytes when the head gives one;
//   relay       the response, see ResponseRelay.cpp;
//   clean-up    the one exit of every path: server socket closed, count down once if it went up,
//               browser socket closed last, so the browser sees the end only after the last notice.
//
// Time-outs: none towards servers (a server that never answers holds its thread). Towards the browser
// only while the request is read: a receive that waits longer than the idle time-out refuses the
// request, so a browser that opens a connection and never uses it does not hold a thread for ever.
//
// The proxy never forwards to itself: a direct request for its own listening address and port, or an
// upstream proxy that is the proxy itself, would make it call itself without end, one thread per hop.
#include "core/ClientThread.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "core/ConnectSocket.h"
#include "core/Notifications.h"
#include "core/RequestReader.h"
#include "core/ResolveHost.h"
#include "core/ResponseRelay.h"
#include "core/UrlSplitter.h"
#include "ui/res/StringTable.h"
#include "ui/res/resource.h"

namespace {

constexpr std::string_view SEND_ERROR_TEXT = "SEND HTTP SERVER ERROR";
constexpr std::string_view SUPPORTED_VERSION = "HTTP/1.0";

// The request line cut into its three parts, copied out of the receive buffer, which grows (and moves)
// while the rest of the header block arrives.
struct RequestLineParts
{
    std::string method;  // first blank-delimited token; empty when the line has none
    std::string url;     // after the blank that ends the method, up to the last blank
    std::string version; // after the last blank, CR included; empty when there is no blank
};

RequestLineParts SplitRequestLine(std::string_view line)
{
    RequestLineParts parts;
    size_t nStart = line.find_first_not_of(' ');
    if (nStart == std::string_view::npos)
        return parts;
    line.remove_prefix(nStart);
    size_t nEnd = line.find(' ');
    parts.method = line.substr(0, nEnd);
    if (nEnd == std::string_view::npos)
        return parts;
    std::string_view rest = line.substr(nEnd + 1);
    size_t nLastBlank = rest.rfind(' ');
    if (nLastBlank == std::string_view::npos) {
        parts.url = rest;
    } else {
        parts.url = rest.substr(0, nLastBlank);
        parts.version = rest.substr(nLastBlank + 1);
    }
    return parts;
}

char ToLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (ToLower(text[i]) != ToLower(prefix[i]))
            return false;
    }
    return true;
}

// Set when the object has no "." at all, or ".htm" (any letter case) at its first ".".
bool IsHtmlObject(std::string_view object)
{
    size_t nDot = object.find('.');
    return nDot == std::string_view::npos || StartsWithNoCase(object.substr(nDot), ".htm");
}

// True when a connection to addr would reach this proxy's own listener, which listens on
// 127.0.0.1:nListenPort. Any loopback address counts, and so does 0.0.0.0, which Linux connects to
// this host.
bool IsProxyItself(const sockaddr_in& addr, UINT nListenPort)
{
    DWORD dwHost = ntohl(addr.sin_addr.s_addr);
    bool bLocal = (dwHost >> 24) == 127 || dwHost == INADDR_ANY;
    return bLocal && ntohs(addr.sin_port) == static_cast<unsigned short>(nListenPort);
}

} // namespace

CClientThread::CClientThread(CMainDlgBase* pMainDlg, SOCKET* pSocket) : m_pMainDlg(pMainDlg), m_pSocket(pSocket)
{
    std::memset(m_szBuffer, 0, sizeof m_szBuffer);
}

int CClientThread::Run()
{
    ServeRequest();
    CleanUp();
    return 0;
}

BOOL CClientThread::IsHostAllowed(std::string_view strServer) const
{
    std::shared_ptr<const CStringList> spHosts = m_pMainDlg->Hosts();
    for (const std::string& strEntry : *spHosts) {
        if (StartsWithNoCase(strServer, strEntry))
            return FALSE;
    }
    return TRUE;
}

void CClientThread::SendErrorPage(int nPageId)
{
    std::string_view page = LoadStringResource(nPageId);
    SendAll(*m_pSocket, page.data(), static_cast<int>(page.size()));
}

void CClientThread::ServeRequest()
{
    const SOCKET sBrowser = *m_pSocket;
    SetReceiveTimeout(sBrowser, m_nRequestTimeoutMs);
    SetNoDelay(sBrowser);

    CRequestReader reader(sBrowser);
    CRequestReader::Result result = reader.ReadRequestLine();
    // A failed or timed-out read, or a line that never ends, is no request at all.
    if (result == CRequestReader::Result::Failed || result == CRequestReader::Result::TooLong) {
        SendErrorPage(IDS_ERR_BAD_COMMAND);
        return;
    }

    RequestLineParts line = SplitRequestLine(reader.RequestLine());
    if (line.method != "GET" && line.method != "POST") {
        SendErrorPage(IDS_ERR_BAD_COMMAND);
        return;
    }
    DWORD dwServiceType = 0;
    std::string strServer;
    std::string strObject;
    unsigned short nPort = 0;
    if (!AfxParseURL(line.url, dwServiceType, strServer, strObject, nPort)) {
        SendErrorPage(IDS_ERR_INVALID_ADDRESS);
        return;
    }
    const bool bHtml = IsHtmlObject(strObject);
    if (dwServiceType != AFX_INET_SERVICE_HTTP || !StartsWithNoCase(line.version, SUPPORTED_VERSION)) {
        SendErrorPage(IDS_ERR_PROTOCOL);
        return;
    }
    if (!IsHostAllowed(strServer)) {
        SendErrorPage(IDS_ERR_FORBIDDEN);
        return;
    }

    result = reader.ReadHeaderBlock();
    // A head longer than the cap, or one that stops arriving, is refused like an invalid command.
    if (result == CRequestReader::Result::Failed || result == CRequestReader::Result::TooLong) {
        SendErrorPage(IDS_ERR_BAD_COMMAND);
        return;
    }
    unsigned long long nBodyLength = 0;
    int nLengthKind = reader.ContentLength(nBodyLength);
    // Without a length the proxy could not tell where the body ends, and the server might read it
    // differently from the proxy.
    if (nLengthKind < 0) {
        SendErrorPage(IDS_ERR_BAD_COMMAND);
        return;
    }

    const bool bUseProxy = m_pMainDlg->m_bUseProxy != FALSE;
    const UINT nListenPort = m_pMainDlg->m_nListenPort;
    sockaddr_in addr = MakeSocketAddress(0, 0);
    if (bUseProxy) {
        addr =
            MakeSocketAddress(m_pMainDlg->m_dwProxyAddr, htons(static_cast<unsigned short>(m_pMainDlg->m_nProxyPort)));
        if (addr.sin_addr.s_addr == 0 && ResolveHostAddress(&addr, nullptr) != 0) {
            SendErrorPage(IDS_ERR_INVALID_ADDRESS);
            return;
        }
        if (IsProxyItself(addr, nListenPort)) {
            SendErrorPage(IDS_ERR_INVALID_PROXY);
            return;
        }
    } else {
        addr = MakeSocketAddress(0, htons(nPort));
        if (ResolveHostAddress(&addr, strServer.c_str()) != 0) {
            SendErrorPage(IDS_ERR_INVALID_ADDRESS);
            return;
        }
        if (IsProxyItself(addr, nListenPort)) {
            SendErrorPage(IDS_ERR_FORBIDDEN);
            return;
        }
    }

    if (ConnectSocket(addr, m_sServer) != 0) {
        SendErrorPage(bUseProxy ? IDS_ERR_INVALID_PROXY : IDS_ERR_CONNECT);
        return;
    }
    SetNoDelay(m_sServer);
    PostMessage(m_pMainDlg->GetSafeHwnd(), WM_CONNECTION_COUNT, 1, 0);
    m_bCounted = true;

    // The head as it goes on, followed by the part of the body that came with it.
    std::string strRequest;
    if (bUseProxy) {
        strRequest.assign(reader.Head());
    } else {
        strRequest.reserve(reader.Head().size() + strObject.size());
        strRequest.append(line.method).append(" ").append(strObject).append(" ").append(line.version);
        strRequest.append("\n").append(reader.HeaderRest());
    }
    std::string_view bodyStart = reader.BodyStart();
    unsigned long long nBodyLeft = 0;
    if (nLengthKind == 0) {
        // Bytes beyond the declared length would be the start of a next request, which is not served.
        if (bodyStart.size() > nBodyLength)
            bodyStart = bodyStart.substr(0, nBodyLength);
        nBodyLeft = nBodyLength - bodyStart.size();
    }
    strRequest.append(bodyStart);

    if (SendAll(m_sServer, strRequest.data(), static_cast<int>(strRequest.size())) != 0) {
        HWND hWnd = m_pMainDlg->GetSafeHwnd();
        if (hWnd != nullptr)
            hWnd->ShowMessageAndWait(std::string(SEND_ERROR_TEXT));
        return;
    }

    size_t nLogBytes = strServer.size() + strObject.size() + 8;
    char* pszLogged = new char[nLogBytes];
    std::snprintf(pszLogged, nLogBytes, "http://%s%s", strServer.c_str(), strObject.c_str());
    if (!PostMessage(m_pMainDlg->GetSafeHwnd(), WM_REQUEST_LOGGED, 0, reinterpret_cast<LPARAM>(pszLogged)))
        delete[] pszLogged;

    // A browser that stops before its body is complete has given up; the server gets no more.
    if (nBodyLeft > 0 && !PassBody(nBodyLeft))
        return;

    CResponseRelay relay(m_pMainDlg, m_sServer, sBrowser, bHtml);
    relay.Run();
}

bool CClientThread::PassBody(unsigned long long nRemaining)
{
    bool bServerTakes = true;
    while (nRemaining > 0) {
        int nWant = nRemaining < sizeof m_szBuffer ? static_cast<int>(nRemaining) : static_cast<int>(sizeof m_szBuffer);
        int nGot = RecvSome(*m_pSocket, m_szBuffer, nWant);
        if (nGot <= 0)
            return false;
        nRemaining -= static_cast<unsigned long long>(nGot);
        // A server that stops reading the body may already have answered (an error, a redirect): the
        // rest of the body is read and dropped so that the browser, which is still sending, gets it.
        if (bServerTakes && SendAll(m_sServer, m_szBuffer, nGot) != 0)
            bServerTakes = false;
    }
    return true;
}

void CClientThread::CleanUp()
{
    if (m_sServer != INVALID_SOCKET) {
        closesocket(m_sServer);
        m_sServer = INVALID_SOCKET;
    }
    if (m_bCounted) {
        PostMessage(m_pMainDlg->GetSafeHwnd(), WM_CONNECTION_COUNT, 0, 0);
        m_bCounted = false;
    }
    closesocket(*m_pSocket);
    delete m_pSocket;
    m_pSocket = nullptr;
}
