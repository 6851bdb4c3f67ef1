#pragma once

#include <string_view>
#include <sys/uio.h>

#include "core/MainDlgBase.h"
#include "core/ResponseHead.h"
#include "core/Socket.h"
#include "filter/ChunkFilter.h"

// One receive from the server. It is filtered in CHUNK_BYTES slices, exactly as if each slice had
// arrived alone, and what the slices leave to send goes out in one send: a 1 KiB receive and up to three
// sends per KiB cost more system calls than the filter costs work on a large page.
constexpr int RELAY_RECEIVE_BYTES = 16 * 1024;

// True when the request's object marks the response as HTML before any of it has arrived: the object
// has no "." at all, or ".htm" (any letter case) at its first ".".
bool IsHtmlObject(std::string_view object);

// Relays one response from the server to the browser, chunk by chunk, filtering it when it is HTML.
// The browser receives exactly the bytes the server sent, in the same order; filtering only blanks.
class CResponseRelay
{
public:
    // bHtml: the request's object already marks the response as HTML (IsHtmlObject).
    CResponseRelay(CMainDlgBase* pMainDlg, SOCKET sServer, SOCKET sBrowser, bool bHtml)
        : m_pMainDlg(pMainDlg), m_sServer(sServer), m_sBrowser(sBrowser),
          m_phase(bHtml ? Phase::ReadHead : Phase::SniffFirstChunk)
    {}
    CResponseRelay(const CResponseRelay&) = delete;
    CResponseRelay& operator=(const CResponseRelay&) = delete;

    // Returns when the server has closed (or its read failed) and everything held back has been sent,
    // or at once when a send to the browser fails or the browser goes away while the server is silent.
    void Run();

private:
    // Where the response stands; every chunk is handled by the one switch in RelayChunk.
    enum class Phase
    {
        SniffFirstChunk, // the object did not mark it HTML: the first chunk is tested for "text/html"
        ReadHead,        // HTML so far, its header block still arriving (sent unchanged)
        BeforeBracket,   // HTML, no "<" of its content reached yet (sent unchanged)
        Filtering,       // HTML from its first "<" on: every chunk goes through the rules
        PassThrough,     // not HTML, or declared otherwise by its header block: sent unchanged
    };

    // The most pieces one receive can leave to send: a lead and, per slice, the carry and the middle.
    static constexpr int MAX_PIECES = 2 * (RELAY_RECEIVE_BYTES / CHUNK_BYTES) + 2;
    // Room for the carries of one receive's slices: together they hold at most the bytes held back
    // from the previous receive plus the receive itself, and each slice is given CARRY_BYTES of room.
    static constexpr int CARRY_ARENA_BYTES = RELAY_RECEIVE_BYTES + CHUNK_BYTES + CARRY_BYTES;

    // Handles one slice of the receive buffer, which it may blank in place; false when the browser no
    // longer takes bytes.
    bool RelayChunk(char* pChunk, int nLength);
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
    Phase m_phase;
    CResponseHead m_head;                  // the response's header block, read in ReadHead
    char m_szReceive[RELAY_RECEIVE_BYTES]; // one receive from the server, filtered where it lies
    char m_szCarry[CARRY_ARENA_BYTES];     // each slice's carry, filled by FilterChunk, one after another
    int m_nCarryUsed = 0;                  // bytes of m_szCarry used since the last Flush
    iovec m_aPieces[MAX_PIECES];           // bytes queued for the browser, in order
    int m_nPieces = 0;                     // number of pieces queued
    FilterCarry m_filterCarry;             // bytes after the last bracket of the previous chunk
};
