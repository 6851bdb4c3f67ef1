#pragma once

#include "core/MainDlgBase.h"
#include "core/ResponseHead.h"
#include "core/Socket.h"
#include "filter/ChunkFilter.h"

// Relays one response from the server to the browser, chunk by chunk, filtering it when it is HTML.
// The browser receives exactly the bytes the server sent, in the same order; filtering only blanks.
class CResponseRelay
{
public:
    // bHtml: the request's object already marks the response as HTML.
    CResponseRelay(CMainDlgBase* pMainDlg, SOCKET sServer, SOCKET sBrowser, bool bHtml)
        : m_pMainDlg(pMainDlg), m_sServer(sServer), m_sBrowser(sBrowser), m_bHtml(bHtml)
    {}
    CResponseRelay(const CResponseRelay&) = delete;
    CResponseRelay& operator=(const CResponseRelay&) = delete;

    // Returns when the server has closed (or its read failed) and everything held back has been sent,
    // or at once when a send to the browser fails.
    void Run();

private:
    // Sends one received chunk on; false when the browser no longer takes bytes.
    bool RelayChunk(int nReceived);
    // Filters m_szChunk[0 .. nLength-1] with the rules in force and sends what may go; false when the
    // browser no longer takes bytes. With nLength 0 it releases what FilterCarry holds.
    bool FilterAndSend(int nLength);
    bool Send(const char* pBytes, int nLength) { return nLength <= 0 || SendAll(m_sBrowser, pBytes, nLength) == 0; }

    CMainDlgBase* m_pMainDlg;
    SOCKET m_sServer;
    SOCKET m_sBrowser;
    bool m_bHtml;                 // the response is HTML: filtered from its first "<" on
    bool m_bFirstChunk = true;    // the first chunk has not yet been tested for "text/html"
    bool m_bBeforeBracket = true; // no "<" of an HTML response's content has been reached yet
    CResponseHead m_head;         // the response's header block, read while it is HTML and undecided
    char m_szChunk[CHUNK_BYTES];  // the chunk just received
    char m_szCarry[CARRY_BYTES];  // held-back bytes plus this chunk's head, filled by FilterChunk
    FilterCarry m_filterCarry;    // bytes after the last bracket of the previous chunk
};
