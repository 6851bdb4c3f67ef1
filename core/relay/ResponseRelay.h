#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <sys/uio.h>

#include "core/net/ByteStream.h"
#include "core/relay/RelayStages.h"
#include "core/settings/ProxyContext.h"

// How the browser's connection is to end once the relay is over.
enum class BrowserEnd
{
    Close, // in order: the response went whole as far as can be told, or the browser is gone already
    Abort, // with a reset (CByteStream::Abort): the body was cut or corrupt, and a clean end would pass
           // what was sent of it for the whole page, which the browser would show and may cache
    Reuse, // kept-alive only: the response passed whole by its framing; both connections may carry the
           // browser's next request
};

// Relays one response from the server to the browser, receive by receive, through the stage chain,
// which filters it when it is HTML. The browser receives exactly the bytes the server sent, in the same
// order; filtering only blanks.
class CResponseRelay : private IRelaySink
{
public:
    // bHtml: the request's object already marks the response as HTML (IsHtmlObject).
    // Where the mode rewrites heads, the response's head is held back and rewritten first.
    // bBrowserEndedSending: the browser had ended its sending side when its request was forwarded, so
    // only a reset means it has gone. bHeadRequest: the request was HEAD, so the response has no body.
    // bKeepAlive: the server connection was asked to stay open (HTTP/1.1 inside an intercepted https
    // connection): the response ends by its framing, and Run may answer Reuse.
    CResponseRelay(const CProxyContext& context, CByteStream& server, CByteStream& browser, bool bHtml,
                   bool bBrowserEndedSending, bool bHeadRequest, bool bKeepAlive = false)
        : m_rules(context), m_server(server), m_browser(browser), m_bBrowserEndedSending(bBrowserEndedSending),
          m_chain(m_rules, *this, context.Mode().RewritesHeads(), bHtml, bHeadRequest, FilterChunkRules, bKeepAlive,
                  context.Mode().FiltersWholePage())
    {}
    CResponseRelay(const CResponseRelay&) = delete;
    CResponseRelay& operator=(const CResponseRelay&) = delete;

    // Receives the response's first bytes, as many as its status code takes, and keeps them for Run;
    // sends nothing. True when the status is 407 (Proxy Authentication Required): the caller then
    // answers the browser itself and does not call Run.
    bool AsksForProxyCredentials();
    // Receives the response's first bytes up to the end of its status line (or as far as one receive
    // buffer, or the server's end) and keeps them for Run; sends nothing. The status code, 0 without a
    // status line. Received() then views those bytes.
    int PeekStatus();
    // Receives as many of the first bytes as tell whether they begin with "HTTP/", and keeps them for
    // Run; sends nothing. False as well when the server ended (or failed) first.
    bool BeginsWithStatusLine();
    std::string_view Received() const
    {
        return m_firstReceive && *m_firstReceive > 0
                   ? std::string_view(m_szReceive, static_cast<size_t>(*m_firstReceive))
                   : std::string_view();
    }

    // The request's If-None-Match was unwrapped from tags of ours under strRuleId (ConditionalPlan): a 304
    // goes to the browser with its tag wrapped again under those rules, the ones its copy was filtered under.
    void WrapNotModifiedUnder(std::string strRuleId) { m_chain.WrapNotModifiedUnder(std::move(strRuleId)); }

    // Returns when the server has closed (or its read failed) and everything held back has been sent,
    // or at once when a send to the browser fails or the browser goes away while the server is silent.
    // Says how the browser's connection is to end; the caller ends it.
    BrowserEnd Run();

private:
    // The settings' rules, as the chain reads them.
    class CSettingsRules : public IFilterRulesSource
    {
    public:
        explicit CSettingsRules(const CProxyContext& context) : m_context(context) {}
        std::shared_ptr<const FilterRules> Filter() const override { return m_context.Settings().Filter(); }
        void RevokeValidators(const std::vector<std::string>& lstKeys) const override
        {
            for (const std::string& strKey : lstKeys)
                m_context.RevokedValidators().Revoke(strKey);
        }

    private:
        const CProxyContext& m_context;
    };

    // The most pieces the chain can leave to send between two flushes (one receive, or one decode
    // buffer): a lead, a head, a chunk's size line and its end and, per slice, the carry and the middle.
    static constexpr int MAX_PIECES = 2 * (MAX_UNFLUSHED_BYTES / CHUNK_BYTES) + 4;

    // Receives into m_szReceive until decided(bytes so far) or the buffer is full; keeps the count for Run.
    template <class Decided>
    void ReceiveFirstBytes(Decided decided);

    // Gathers bytes that stay where they are until Flush; false when a send that had to be made failed.
    bool Queue(const char* pBytes, int nLength) override;
    // Sends what is gathered in one go; false when the browser no longer takes bytes.
    bool Flush() override;

    CSettingsRules m_rules;
    CByteStream& m_server;
    CByteStream& m_browser;
    const bool m_bBrowserEndedSending; // only a reset of the browser ends the wait for the server
    CRelayChain m_chain;
    std::optional<int> m_firstReceive;     // AsksForProxyCredentials: what its receives gave, for Run
    char m_szReceive[RELAY_RECEIVE_BYTES]; // one receive from the server, filtered where it lies
    iovec m_aPieces[MAX_PIECES];           // bytes queued for the browser, in order
    int m_nPieces = 0;                     // number of pieces queued
};
