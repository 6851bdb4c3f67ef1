#pragma once

#include "core/MainDlgBase.h"
#include "core/ResponseHead.h"
#include "core/Socket.h"
#include "filter/ChunkFilter.h"

// One receive from the server. It is filtered in CHUNK_BYTES slices, exactly as if each slice had
// arrived alone, and what the slices leave to send goes out in one send: a 1 KiB receive and up to three
// sends per KiB cost more system calls than the filter costs work on a large page.
constexpr int RELAY_RECEIVE_BYTES = 16 * 1024;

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
    // Queues bytes for the browser; false when a send that had to be made failed.
    bool Send(const char* pBytes, int nLength);
    // Sends what is queued; false when the browser no longer takes bytes.
    bool Flush();

    CMainDlgBase* m_pMainDlg;
    SOCKET m_sServer;
    SOCKET m_sBrowser;
    bool m_bHtml;                                    // the response is HTML: filtered from its first "<" on
    bool m_bFirstChunk = true;                       // the first chunk has not yet been tested for "text/html"
    bool m_bBeforeBracket = true;                    // no "<" of an HTML response's content has been reached yet
    CResponseHead m_head;                            // the response's header block, read while it is HTML and undecided
    char m_szReceive[RELAY_RECEIVE_BYTES];           // the bytes of one receive from the server
    char m_szOut[RELAY_RECEIVE_BYTES + CARRY_BYTES]; // bytes queued for the browser, in order
    int m_nOut = 0;                                  // number of bytes queued in m_szOut
    char m_szChunk[CHUNK_BYTES];                     // the slice being filtered
    char m_szCarry[CARRY_BYTES];                     // held-back bytes plus this chunk's head, filled by FilterChunk
    FilterCarry m_filterCarry;                       // bytes after the last bracket of the previous chunk
};
