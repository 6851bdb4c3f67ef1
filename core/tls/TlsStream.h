#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/ByteStream.h"

typedef struct ssl_st SSL;

// A TLS connection over another stream (a browser's or a server's TCP connection): what the intake, the
// relay and the pump read and write are the plaintext. OpenSSL does the TLS; its records go through the
// transport's own calls, never straight to the descriptor, so sends keep the transport's behaviour (no
// SIGPIPE, its time-outs) and bytes that came with a CONNECT head can be handed in first.
class CTlsStream final : public CByteStream
{
public:
    // Wraps transport for a handshake still to be made (Handshake). prefix: bytes received from the
    // peer before the stream existed, read before anything from the transport. transport must outlive
    // the stream; Close and Abort end it too.
    CTlsStream(SSL* pSsl, CByteStream& transport, std::string_view prefix = {});
    ~CTlsStream() override;

    // The handshake in the role pSsl was made for (accept or connect state). False on failure; the
    // stream is then only good for Close or Abort.
    bool Handshake();
    // Every read from the transport waits only until deadline, whatever the transport's own time-out:
    // a peer that trickles its handshake a byte at a time would otherwise restart that time-out with
    // every byte. nullopt lifts it.
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { m_deadline = deadline; }
    SSL* Ssl() const { return m_pSsl; }
    // The peer ended the stream by closing TCP without its close_notify: nothing tells such an end
    // from a cut connection, so a body that ends with the connection cannot be taken for whole.
    bool EndedWithoutCloseNotify() const override { return m_bEndedWithoutCloseNotify; }

    int RecvSome(char* pBuf, int nLen) override;
    int RecvWatching(const CByteStream& watched, bool bEndIsGone, char* pBuf, int nLen) override;
    int SendAll(const char* pBuf, int nLen) override;
    int SendAllPieces(iovec* pPieces, int nPieces) override;
    // Sends close_notify; the peer's records can still be read afterwards.
    int ShutdownSending() override;
    bool HasPeerEndedSending() const override { return m_transport.HasPeerEndedSending(); }
    int SetReceiveTimeout(int nMilliseconds) override { return m_transport.SetReceiveTimeout(nMilliseconds); }
    // close_notify (unless it went already), then the transport closes.
    void Close() override;
    // No close_notify: the peer sees the connection break, never an orderly end. The transport resets.
    void Abort() override;
    SOCKET RawDescriptor() const override { return INVALID_SOCKET; }
    SOCKET PollDescriptor() const override { return m_transport.PollDescriptor(); }
    // Plaintext already decrypted, or received bytes not yet read, that a poll on the descriptor would
    // not announce.
    bool HasBufferedBytes() const override;

    // The transport's, for OpenSSL's BIO.
    int TransportRead(char* pBuf, int nLen);
    int TransportWrite(const char* pBuf, int nLen);
    size_t PrefixLeft() const { return m_strPrefix.size() - m_nPrefixRead; }

private:
    void FreeSsl();

    SSL* m_pSsl;
    CByteStream& m_transport;
    std::string m_strPrefix;
    size_t m_nPrefixRead = 0;
    bool m_bSentCloseNotify = false;
    bool m_bBroken = false; // a fatal TLS error: no close_notify may follow
    bool m_bEndedWithoutCloseNotify = false;
    std::optional<std::chrono::steady_clock::time_point> m_deadline; // SetDeadline
    std::unique_ptr<char[]> m_spGathered; // SendAllPieces: small pieces gathered into one record
};
