// TLS over a byte stream. OpenSSL sees the transport through a BIO of our own whose read and write
// are the transport's RecvSome and SendAll: the prefix (a ClientHello that came with the CONNECT head)
// is read first, sends never raise SIGPIPE, and a receive time-out set on the transport bounds every
// TLS read.
//
// Every call clears OpenSSL's per-thread error queue first: SSL_get_error reads that queue, and an
// entry left by an earlier call on this thread would turn a clean end into a failure.
#include "core/tls/TlsStream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

namespace {

// One TLS record's worth of plaintext: pieces are gathered up to this and go out as one record.
constexpr int GATHER_BYTES = 16 * 1024;

CTlsStream* StreamOf(BIO* pBio)
{
    return static_cast<CTlsStream*>(BIO_get_data(pBio));
}

int StreamBioRead(BIO* pBio, char* pBuf, int nLen)
{
    BIO_clear_retry_flags(pBio);
    return StreamOf(pBio)->TransportRead(pBuf, nLen);
}

int StreamBioWrite(BIO* pBio, const char* pBuf, int nLen)
{
    BIO_clear_retry_flags(pBio);
    return StreamOf(pBio)->TransportWrite(pBuf, nLen);
}

long StreamBioCtrl(BIO* pBio, int nCmd, long, void*)
{
    switch (nCmd) {
    case BIO_CTRL_FLUSH:
        return 1; // every write went out whole
    case BIO_CTRL_PENDING:
        return static_cast<long>(StreamOf(pBio)->PrefixLeft());
    default:
        return 0;
    }
}

int StreamBioCreate(BIO* pBio)
{
    BIO_set_init(pBio, 1);
    return 1;
}

const BIO_METHOD* StreamBioMethod()
{
    static BIO_METHOD* s_pMethod = [] {
        BIO_METHOD* pMethod = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "glimmerwhisk stream");
        BIO_meth_set_read(pMethod, StreamBioRead);
        BIO_meth_set_write(pMethod, StreamBioWrite);
        BIO_meth_set_ctrl(pMethod, StreamBioCtrl);
        BIO_meth_set_create(pMethod, StreamBioCreate);
        return pMethod;
    }();
    return s_pMethod;
}

} // namespace

CTlsStream::CTlsStream(SSL* pSsl, CByteStream& transport, std::string_view prefix)
    : m_pSsl(pSsl), m_transport(transport), m_strPrefix(prefix)
{
    BIO* pBio = BIO_new(StreamBioMethod());
    BIO_set_data(pBio, this);
    SSL_set_bio(m_pSsl, pBio, pBio);
}

CTlsStream::~CTlsStream()
{
    FreeSsl();
}

int CTlsStream::TransportRead(char* pBuf, int nLen)
{
    if (PrefixLeft() > 0) {
        const size_t nTake = std::min(PrefixLeft(), static_cast<size_t>(nLen));
        std::memcpy(pBuf, m_strPrefix.data() + m_nPrefixRead, nTake);
        m_nPrefixRead += nTake;
        return static_cast<int>(nTake);
    }
    if (m_deadline) {
        pollfd pfd{m_transport.PollDescriptor(), POLLIN, 0};
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
            const int nReady =
                left.count() > 0 ? ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), INT32_MAX))) : 0;
            if (nReady > 0)
                break;
            if (nReady < 0 && errno == EINTR)
                continue;
            if (nReady == 0)
                errno = ETIMEDOUT;
            return -1;
        }
    }
    return m_transport.RecvSome(pBuf, nLen);
}

int CTlsStream::TransportWrite(const char* pBuf, int nLen)
{
    return m_transport.SendAll(pBuf, nLen) == 0 ? nLen : -1;
}

bool CTlsStream::Handshake()
{
    ERR_clear_error();
    if (SSL_do_handshake(m_pSsl) == 1)
        return true;
    m_bBroken = true;
    return false;
}

int CTlsStream::RecvSome(char* pBuf, int nLen)
{
    if (m_pSsl == nullptr)
        return -1;
    ERR_clear_error();
    errno = 0;
    const int nGot = SSL_read(m_pSsl, pBuf, nLen);
    if (nGot > 0)
        return nGot;
    const int nSavedErrno = errno;
    switch (SSL_get_error(m_pSsl, nGot)) {
    case SSL_ERROR_ZERO_RETURN:
        return 0; // close_notify: the peer's orderly end
    case SSL_ERROR_SSL:
        // Many servers close without close_notify; as browsers do, the end of TCP then ends the
        // stream, and a body's own length still tells a cut one from a whole one.
        if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            m_bSentCloseNotify = true; // nothing would read it
            m_bEndedWithoutCloseNotify = true;
            return 0;
        }
        m_bBroken = true;
        errno = EPROTO;
        return -1;
    default:
        m_bBroken = true;
        errno = nSavedErrno != 0 ? nSavedErrno : EIO;
        return -1;
    }
}

int CTlsStream::RecvWatching(const CByteStream& watched, bool bEndIsGone, char* pBuf, int nLen)
{
    pollfd aWaitFor[2] = {{PollDescriptor(), POLLIN, 0},
                          {watched.PollDescriptor(), static_cast<short>(bEndIsGone ? POLLRDHUP : 0), 0}};
    while (!HasBufferedBytes()) {
        if (::poll(aWaitFor, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (aWaitFor[1].revents != 0)
            return RECV_WATCHED_GONE;
        if (aWaitFor[0].revents != 0)
            break;
    }
    return RecvSome(pBuf, nLen);
}

int CTlsStream::SendAll(const char* pBuf, int nLen)
{
    if (m_pSsl == nullptr || m_bBroken)
        return -1;
    if (nLen == 0)
        return 0;
    ERR_clear_error();
    // Without partial writes SSL_write returns only when every byte went out.
    if (SSL_write(m_pSsl, pBuf, nLen) == nLen)
        return 0;
    m_bBroken = true;
    if (errno == 0)
        errno = EIO;
    return -1;
}

int CTlsStream::SendAllPieces(iovec* pPieces, int nPieces)
{
    // Each SSL_write is a record of its own; a relay's many small pieces (a head, carries, slices)
    // are gathered so that they go in as few records as their bytes need.
    if (!m_spGathered)
        m_spGathered.reset(new char[GATHER_BYTES]);
    int nGathered = 0;
    for (int i = 0; i < nPieces; ++i) {
        const char* pBytes = static_cast<const char*>(pPieces[i].iov_base);
        size_t nLeft = pPieces[i].iov_len;
        // A piece as large as a record goes as it lies, after what was gathered before it.
        if (nLeft >= static_cast<size_t>(GATHER_BYTES)) {
            if (nGathered > 0 && SendAll(m_spGathered.get(), std::exchange(nGathered, 0)) != 0)
                return -1;
            if (SendAll(pBytes, static_cast<int>(nLeft)) != 0)
                return -1;
        } else {
            while (nLeft > 0) {
                const size_t nTake = std::min(nLeft, static_cast<size_t>(GATHER_BYTES - nGathered));
                std::memcpy(m_spGathered.get() + nGathered, pBytes, nTake);
                nGathered += static_cast<int>(nTake);
                pBytes += nTake;
                nLeft -= nTake;
                if (nGathered == GATHER_BYTES && SendAll(m_spGathered.get(), std::exchange(nGathered, 0)) != 0)
                    return -1;
            }
        }
        pPieces[i].iov_base = const_cast<char*>(pBytes + nLeft);
        pPieces[i].iov_len = 0;
    }
    return nGathered == 0 ? 0 : SendAll(m_spGathered.get(), nGathered);
}

int CTlsStream::ShutdownSending()
{
    if (m_pSsl == nullptr || m_bBroken)
        return -1;
    if (m_bSentCloseNotify)
        return 0;
    m_bSentCloseNotify = true;
    ERR_clear_error();
    return SSL_shutdown(m_pSsl) >= 0 ? 0 : -1;
}

bool CTlsStream::HasBufferedBytes() const
{
    return m_pSsl != nullptr && (SSL_has_pending(m_pSsl) == 1 || PrefixLeft() > 0);
}

void CTlsStream::Close()
{
    if (m_pSsl != nullptr && !m_bBroken && SSL_is_init_finished(m_pSsl))
        ShutdownSending();
    FreeSsl();
    m_transport.Close();
}

void CTlsStream::Abort()
{
    FreeSsl();
    m_transport.Abort();
}

void CTlsStream::FreeSsl()
{
    if (m_pSsl == nullptr)
        return;
    // Freed without a shutdown: OpenSSL sends nothing from SSL_free.
    SSL_free(m_pSsl);
    m_pSsl = nullptr;
}
