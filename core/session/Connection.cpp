/*
 * Keeps one browser connection with its server side, runs the request checks and sends refusal
 * pages, and posts to the window when a server connection is first counted and when it is taken
 * off. ReadRequest checks the request line first, against the mode and the banished hosts, then
 * reads the header block and checks the whole head, stopping at the first refusal. Close is the
 * single clean-up: the server first, then the count, then the browser's stream (TLS when
 * intercepted), then the socket under it.
 */
#include "core/session/Connection.h"

#include <variant>

#include "core/base/Log.h"
#include "core/http/RequestReader.h"
#include "core/settings/Notifications.h"
#include "strings/StringIds.h"
#include "strings/StringTable.h"

namespace {

// Only TooLong has its own text; every other result given here, Failed included, reads as a failed
// or timed-out receive.
const char* ReadFailureText(CRequestReader::Result result)
{
    return result == CRequestReader::Result::TooLong ? "too long" : "receive failed or timed out";
}

} // namespace

// m_server is built from *m_spStart, so m_spStart must stay declared before m_server in the class.
CConnection::CConnection(CProxyContext& context, COwnedSocket browser, int nRequestTimeoutMs)
    : m_context(context), m_spStart(context.Startup()), m_nRequestTimeoutMs(nRequestTimeoutMs),
      m_browser(std::move(browser)), m_server(*m_spStart, context.Mode().ErrorPagesHaveStatusLine())
{}

void CConnection::InterceptBrowser(std::unique_ptr<CByteStream> tls)
{
    m_spBrowserTls = std::move(tls);
    // From here every answer, error page and close goes through the TLS stream, which this object
    // owns.
    m_pToBrowser = m_spBrowserTls.get();
}

bool CConnection::ConnectToServer(const CheckedRequest& request)
{
    if (const std::optional<ConnectFailure> failure =
            m_server.OpenTransport({request.server, request.nPort, false}, m_nRequestTimeoutMs))
        return Refuse(failure->page);
    CountServerConnection();
    return true;
}

void CConnection::CountServerConnection()
{
    // Posts 1 only for the first server connection, so a replaced kept-alive origin is not counted
    // twice; the 0 in Close matches it.
    if (!m_bCounted)
        PostMessage(m_context.GetSafeHwnd(), WM_CONNECTION_COUNT, 1);
    m_bCounted = true;
    // A fresh connection has carried no answer yet, so ServeExchange only asks it whether it has
    // ended rather than whether it sent unasked bytes.
    m_bServerAnswered = false;
}

bool CConnection::ReadRequest(CRequestReader& reader, CheckedRequest& request, const CheckedRequest* pConnect)
{
    CRequestReader::Result result = reader.ReadRequestLine();
    // Inside an intercepted connection a browser that sends nothing more has simply stopped using it:
    // an error page would be read as the answer to a request it has not sent yet.
    if (pConnect != nullptr && result != CRequestReader::Result::Complete && reader.Head().empty())
        return false;
    // A failed or timed-out read, or a line that never ends, is no request at all.
    if (result == CRequestReader::Result::Failed || result == CRequestReader::Result::TooLong)
        return Refuse(
            {IDS_ERR_BAD_COMMAND, HTTP_BAD_REQUEST, std::string("no request line (") + ReadFailureText(result) + ")"});
    const std::shared_ptr<const CStringList> spBanished = m_context.Settings().Hosts();
    const RequestCheckContext check{m_context.Mode(), *spBanished, pConnect};
    std::variant<CheckedRequest, Refusal> checked = CheckRequestLine(reader.RequestLine(), check);
    if (const Refusal* pRefusal = std::get_if<Refusal>(&checked))
        return Refuse(*pRefusal);

    // A Closed result is no refusal: it passes on to CheckRequestHead as a head cut short by the
    // browser.
    result = reader.ReadHeaderBlock();
    // A head longer than the cap, or one that stops arriving, is refused like an invalid command.
    if (result == CRequestReader::Result::Failed || result == CRequestReader::Result::TooLong)
        return Refuse({IDS_ERR_BAD_COMMAND, HTTP_BAD_REQUEST,
                       std::string("incomplete request head (") + ReadFailureText(result) + ")"});
    checked = CheckRequestHead(std::get<CheckedRequest>(std::move(checked)), reader.RequestLine(), reader.HeaderRest(),
                               result == CRequestReader::Result::Closed, check);
    if (const Refusal* pRefusal = std::get_if<Refusal>(&checked))
        return Refuse(*pRefusal);
    request = std::get<CheckedRequest>(std::move(checked));
    return true;
}

bool CConnection::Refuse(const Refusal& refusal)
{
    if (!refusal.strReason.empty())
        LogWrite(LogLevel::Info, "refused: %s", refusal.strReason.c_str());
    SendErrorPage(refusal.nPageId, refusal.nStatus);
    return false;
}

void CConnection::SendErrorPage(int nPageId, int nStatus)
{
    if (m_context.Mode().ErrorPagesHaveStatusLine()) {
        std::string strResponse = BuildErrorResponse(nPageId, nStatus);
        m_pToBrowser->SendAll(strResponse.data(), static_cast<int>(strResponse.size()));
        return;
    }
    // Without a status line the browser gets the page resource's bytes alone, with no status line
    // or header.
    std::string_view page = LoadStringResource(nPageId);
    m_pToBrowser->SendAll(page.data(), static_cast<int>(page.size()));
}

void CConnection::PostLogged(const std::string& strText)
{
    PostMessage(m_context.GetSafeHwnd(), WM_REQUEST_LOGGED, 0, LoggedText{strText});
}

void CConnection::Close()
{
    // The destructor calls Close again, so it must do nothing the second time.
    if (m_bClosed)
        return;
    m_bClosed = true;
    m_server.Close();
    if (m_bCounted) {
        PostMessage(m_context.GetSafeHwnd(), WM_CONNECTION_COUNT, 0);
        m_bCounted = false;
    }
    // Set by AbortBrowserAtClose when the answer was cut, so the browser sees a reset rather than
    // an orderly end.
    if (m_bAbortBrowser)
        m_pToBrowser->Abort();
    else
        m_pToBrowser->Close();
    // The socket closes last, after the TLS stream over it has sent its own end.
    m_browser.Close();
}
