#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/uio.h>

#include "core/BodyDecoder.h"
#include "core/MainDlgBase.h"
#include "core/ResponseHead.h"
#include "core/Socket.h"
#include "filter/ChunkFilter.h"

// One receive from the server. It is filtered in CHUNK_BYTES slices, exactly as if each slice had
// arrived alone, and what the slices leave to send goes out in one send: a 1 KiB receive and up to three
// sends per KiB cost more system calls than the filter costs work on a large page. 64 KiB rather than 16:
// on loopback each send is one packet whose delivery, and the browser's wake-up, the sender pays for;
// a 1 MB page at c=1 went from about 0.35 to 0.5 of direct. Only the bytes a receive fills are touched,
// so a small page costs no more memory.
constexpr int RELAY_RECEIVE_BYTES = 64 * 1024;
// The longest response head held back for current browsers, whose heads are rewritten; a longer one
// goes on as it came.
constexpr size_t MAX_HELD_HEAD_BYTES = 64 * 1024;

// True when the request's object marks the response as HTML before any of it has arrived: the object
// has no "." at all, or ".htm" (any letter case) at its first ".".
bool IsHtmlObject(std::string_view object);

// Relays one response from the server to the browser, chunk by chunk, filtering it when it is HTML.
// The browser receives exactly the bytes the server sent, in the same order; filtering only blanks.
class CResponseRelay
{
public:
    // bHtml: the request's object already marks the response as HTML (IsHtmlObject).
    // For current browsers (m_bCurrentBrowsers) the response's head is held back and rewritten first.
    // bBrowserEndedSending: the browser had ended its sending side when its request was forwarded, so
    // only a reset means it has gone.
    CResponseRelay(CMainDlgBase* pMainDlg, SOCKET sServer, SOCKET sBrowser, bool bHtml, bool bBrowserEndedSending)
        : m_pMainDlg(pMainDlg), m_sServer(sServer), m_sBrowser(sBrowser), m_bHtmlObject(bHtml),
          m_bBrowserEndedSending(bBrowserEndedSending),
          m_phase(pMainDlg->m_bCurrentBrowsers ? Phase::HoldHead : FirstPhase(bHtml))
    {}
    CResponseRelay(const CResponseRelay&) = delete;
    CResponseRelay& operator=(const CResponseRelay&) = delete;

    // Receives the response's first bytes, as many as its status code takes, and keeps them for Run;
    // sends nothing. True when the status is 407 (Proxy Authentication Required): the caller then
    // answers the browser itself and does not call Run.
    bool AsksForProxyCredentials();

    // Returns when the server has closed (or its read failed) and everything held back has been sent,
    // or at once when a send to the browser fails or the browser goes away while the server is silent.
    void Run();

private:
    // Where the response stands; every chunk is handled by the one switch in RelayChunk.
    enum class Phase
    {
        HoldHead,        // current browsers: the head is gathered, nothing sent, until it is whole
        SniffFirstChunk, // the object did not mark it HTML: the first chunk is tested for "text/html"
        ReadHead,        // HTML so far, its header block still arriving (sent unchanged)
        BeforeBracket,   // HTML, no "<" of its content reached yet (sent unchanged)
        Filtering,       // HTML from its first "<" on: every chunk goes through the rules
        PassThrough,     // not HTML, or declared otherwise by its header block: sent unchanged
        Inflating,       // gzip or deflate HTML for current browsers: decoded, then BeforeBracket on
    };

    static Phase FirstPhase(bool bHtml) { return bHtml ? Phase::ReadHead : Phase::SniffFirstChunk; }

    // The most pieces one receive can leave to send: a lead and, per slice, the carry and the middle.
    static constexpr int MAX_PIECES = 2 * (RELAY_RECEIVE_BYTES / CHUNK_BYTES) + 2;
    // Room for the carries of one receive's slices: together they hold at most the bytes held back
    // from the previous receive plus the receive itself, and each slice is given CARRY_BYTES of room.
    static constexpr int CARRY_ARENA_BYTES = RELAY_RECEIVE_BYTES + CHUNK_BYTES + CARRY_BYTES;

    // Cuts nLength received bytes into slices of at most CHUNK_BYTES for RelayChunk, or passes them
    // on whole once nothing is filtered; false when the browser no longer takes bytes.
    bool RelaySlices(char* pBytes, int nLength);
    // Handles one slice of the receive buffer, which it may blank in place; false when the browser no
    // longer takes bytes.
    bool RelayChunk(char* pChunk, int nLength);
    // HoldHead: adds the slice to the held head; once the head is whole, sends it rewritten and relays
    // what followed it in the phase the head decided.
    bool HoldHeadChunk(const char* pChunk, int nLength);
    // The held head is whole (nHeadLength bytes): decides the phase and queues the rewritten head.
    bool ReleaseHead(size_t nHeadLength);
    // Inflating: decodes the slice and relays what it decodes to, in slices, from BeforeBracket on.
    bool InflateChunk(const char* pChunk, int nLength);
    // Filters pChunk[0 .. nLength-1] with the rules in force and queues what may go; false when the
    // browser no longer takes bytes. With nLength 0 it releases what FilterCarry holds.
    bool FilterAndQueue(char* pChunk, int nLength);
    // Queues bytes that stay where they are until Flush; false when a send that had to be made failed.
    bool Queue(const char* pBytes, int nLength);
    // Sends what is queued in one go; false when the browser no longer takes bytes.
    bool Flush();

    CMainDlgBase* m_pMainDlg;
    SOCKET m_sServer;
    SOCKET m_sBrowser;
    const bool m_bHtmlObject;          // the request's object marks the response as HTML
    const bool m_bBrowserEndedSending; // only a reset of the browser ends the wait for the server
    Phase m_phase;
    Phase m_contentPhase = Phase::BeforeBracket; // Inflating: the phase of the decoded bytes
    CResponseHead m_head;                        // the response's header block, read in ReadHead
    std::string m_strHeld;                       // HoldHead: the head so far; afterwards the bytes it leaves
    size_t m_nHeadScan = 0;                      // HoldHead: where the search for the head's end resumes
    std::string m_strHeadOut;                    // the rewritten head, queued until the next Flush
    std::unique_ptr<CBodyDecoder> m_spDecoder;   // Inflating only
    std::unique_ptr<char[]> m_spDecoded;         // Inflating only: RELAY_RECEIVE_BYTES of decoded body
    std::optional<int> m_firstReceive;           // AsksForProxyCredentials: what its receives gave, for Run
    char m_szReceive[RELAY_RECEIVE_BYTES];       // one receive from the server, filtered where it lies
    char m_szCarry[CARRY_ARENA_BYTES];           // each slice's carry, filled by FilterChunk, one after another
    int m_nCarryUsed = 0;                        // bytes of m_szCarry used since the last Flush
    iovec m_aPieces[MAX_PIECES];                 // bytes queued for the browser, in order
    int m_nPieces = 0;                           // number of pieces queued
    FilterCarry m_filterCarry;                   // bytes after the last bracket of the previous chunk
};
