#pragma once

#include <sys/uio.h>

#include "core/net/Socket.h"

// The byte stream the intake, the relay and the tunnel speak to: a browser connection or a server
// connection, whatever carries it. Results follow the socket steps of core/net/Socket.h: counts, 0 at the
// end of the stream, -1 on failure with errno telling why.
//
// The interface is the handful of calls those three make and no more, so that an encrypted stream is
// one more implementation of it: nothing above a stream knows whether its bytes are plain.
class CByteStream
{
public:
    CByteStream() = default;
    CByteStream(const CByteStream&) = delete;
    CByteStream& operator=(const CByteStream&) = delete;
    virtual ~CByteStream() = default;

    // The count received, 0 at the end of the stream, -1 on failure (also a passed receive time-out).
    virtual int RecvSome(char* pBuf, int nLen) = 0;
    // RecvSome that, while it waits, also watches the peer of `watched` (the browser while its server
    // is silent): RECV_WATCHED_GONE when that peer resets or shuts down both ways, and with bEndIsGone
    // also when it ends its sending side. Bytes that are already waiting are taken without a look.
    virtual int RecvWatching(const CByteStream& watched, bool bEndIsGone, char* pBuf, int nLen) = 0;
    // Every byte, or -1.
    virtual int SendAll(const char* pBuf, int nLen) = 0;
    // Every byte of the pieces in order, with as few calls as the stream allows; the pieces are
    // advanced past what went out.
    virtual int SendAllPieces(iovec* pPieces, int nPieces) = 0;
    // The peer reads the end of the stream; receiving goes on.
    virtual int ShutdownSending() = 0;
    // True when the peer has ended its sending side (or the connection is reset); never waits.
    virtual bool HasPeerEndedSending() const = 0;
    // Every receive that waits longer than nMilliseconds fails; 0 waits without limit.
    virtual int SetReceiveTimeout(int nMilliseconds) = 0;
    // Ends the connection and frees what the stream holds; later calls fail.
    virtual void Close() = 0;
    // Close for a response known to be incomplete: the connection ends as a failure the peer cannot
    // take for the end of its data. A TCP stream resets; an encrypted one would end without its
    // close_notify. Bytes the peer has not been sent yet may be lost: the response is broken anyway.
    virtual void Abort() = 0;
    // The descriptor the stream's bytes cross unchanged, for the tunnel's fast path, which moves them
    // without looking; INVALID_SOCKET when the stream transforms its bytes and every byte must go
    // through the calls above.
    virtual SOCKET RawDescriptor() const = 0;
    // The descriptor whose readiness tells when the stream may have bytes; for watching and polling.
    virtual SOCKET PollDescriptor() const = 0;
    // Bytes the stream holds already and a poll on PollDescriptor would not announce (decrypted ahead);
    // a pump asks before it waits.
    virtual bool HasBufferedBytes() const { return false; }
    // After RecvSome gave the end of the stream: true when that end may have been a cut rather than the
    // peer's orderly end (TLS closed without close_notify). A plain TCP end cannot tell, and says false.
    virtual bool EndedWithoutCloseNotify() const { return false; }
};

// True when the stream holds or announces bytes (or its end) before anything was asked of it: on a
// connection kept alive between answers, such bytes answer nothing the browser asked. Never waits.
bool HasUnaskedBytes(const CByteStream& stream);

// A plain TCP connection: the stream is the socket, which it owns and closes.
class CSocketStream final : public CByteStream
{
public:
    CSocketStream() = default;
    explicit CSocketStream(COwnedSocket socket) : m_socket(std::move(socket)) {}

    int RecvSome(char* pBuf, int nLen) override { return ::RecvSome(m_socket.Get(), pBuf, nLen); }
    int RecvWatching(const CByteStream& watched, bool bEndIsGone, char* pBuf, int nLen) override
    {
        return ::RecvWatching(m_socket.Get(), watched.PollDescriptor(), bEndIsGone, pBuf, nLen);
    }
    int SendAll(const char* pBuf, int nLen) override { return ::SendAll(m_socket.Get(), pBuf, nLen); }
    int SendAllPieces(iovec* pPieces, int nPieces) override
    {
        return ::SendAllPieces(m_socket.Get(), pPieces, nPieces);
    }
    int ShutdownSending() override { return ::ShutdownSending(m_socket.Get()); }
    bool HasPeerEndedSending() const override { return ::HasPeerEndedSending(m_socket.Get()); }
    int SetReceiveTimeout(int nMilliseconds) override { return ::SetReceiveTimeout(m_socket.Get(), nMilliseconds); }
    SOCKET RawDescriptor() const override { return m_socket.Get(); }
    SOCKET PollDescriptor() const override { return m_socket.Get(); }

    bool IsOpen() const { return m_socket.IsValid(); }
    // Takes the socket to carry; a socket held before is closed.
    void Attach(COwnedSocket socket) { m_socket = std::move(socket); }
    void Close() override { m_socket.Reset(); }
    void Abort() override
    {
        if (m_socket.IsValid())
            SetResetOnClose(m_socket.Get());
        m_socket.Reset();
    }

private:
    COwnedSocket m_socket;
};
