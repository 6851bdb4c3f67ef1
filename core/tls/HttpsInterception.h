#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/net/ByteStream.h"
#include "core/tls/LocalCa.h"
#include "core/tls/PassThrough.h"

typedef struct ssl_ctx_st SSL_CTX;

// Why the origin's TLS connection was not made; None when it was.
enum class OriginRefusal
{
    None,
    Expired,       // the certificate (or one in its chain) has expired
    NotYetValid,   // ... is not valid yet
    OtherHost,     // the certificate names another host
    SelfSigned,    // the origin's certificate signs itself and is not trusted
    UnknownIssuer, // the chain leads to no authority of the system's trust store
    LocalCa,       // the chain goes through this program's own authority
    OldTls,        // the origin offers nothing of TLS 1.2 or newer with the ciphers allowed
    Untrusted,     // any other certificate fault
    Handshake,     // the connection failed or the origin broke the handshake off
    Unreachable,   // no connection could be made to it (or through the upstream proxy)
};

// At most this many browsers in their handshake at once. Each holds a thread and, once its first TLS byte
// came, an origin connection; beyond it a CONNECT is answered 503 before its tunnel opens, so that a
// crowd of silent or trickling CONNECTs cannot take every thread.
constexpr int MAX_BROWSER_HANDSHAKES = 256;
// How long a browser's whole handshake may take, from the CONNECT's answer to its Finished.
constexpr std::chrono::milliseconds BROWSER_HANDSHAKE_DEADLINE{30 * 1000};

// The words the 502 page and the log use for a refusal: "the certificate has expired", ...
std::string_view OriginRefusalText(OriginRefusal refusal);

// Filtering https pages (--filter-https): the local authority, the leaves it signs, the two TLS setups
// (towards browsers, towards origins) and the pass-through list. Made once at start, before the
// listener; shared by every client thread, all of whose calls are safe from several threads.
class CHttpsInterception
{
public:
    // Null with strError set when a TLS setup cannot be made (a library fault, not a user's).
    static std::shared_ptr<CHttpsInterception> Create(std::unique_ptr<CLocalCa> pCa, CPassThroughList passThrough,
                                                      std::string& strError);
    ~CHttpsInterception();
    CHttpsInterception(const CHttpsInterception&) = delete;
    CHttpsInterception& operator=(const CHttpsInterception&) = delete;

    // Asked once per CONNECT, of the list in force when it came.
    bool PassesThrough(const CHostName& host) const { return PassThrough()->Matches(host); }
    std::shared_ptr<const CPassThroughList> PassThrough() const;
    // The settings dialog's Apply: new connections pass by this list; those open stay as they are.
    void ReplacePassThrough(CPassThroughList passThrough);
    // Where the list came from, for the dialog that edits it: the file it is saved to, and the entries the
    // command line gave, which hold for this run alone and are not written there. Set once, at the start.
    void SetPassThroughSources(std::string strFile, std::vector<std::string> lstCommandLine)
    {
        m_strPassThroughFile = std::move(strFile);
        m_lstCommandLinePassThrough = std::move(lstCommandLine);
    }
    const std::string& PassThroughFile() const { return m_strPassThroughFile; }
    const std::vector<std::string>& CommandLinePassThrough() const { return m_lstCommandLinePassThrough; }

    // One of the MAX_BROWSER_HANDSHAKES places, held until the object goes; empty when none is free.
    class CHandshakeSlot
    {
    public:
        CHandshakeSlot(CHandshakeSlot&& other) noexcept : m_pCount(std::exchange(other.m_pCount, nullptr)) {}
        CHandshakeSlot& operator=(CHandshakeSlot&&) = delete;
        ~CHandshakeSlot() { Release(); }
        explicit operator bool() const { return m_pCount != nullptr; }
        void Release()
        {
            if (m_pCount != nullptr)
                std::exchange(m_pCount, nullptr)->fetch_sub(1);
        }

    private:
        friend class CHttpsInterception;
        explicit CHandshakeSlot(std::atomic<int>* pCount) : m_pCount(pCount) {}
        std::atomic<int>* m_pCount;
    };
    CHandshakeSlot TakeHandshakeSlot();
    const CLocalCa& Ca() const { return *m_pCa; }

    // TLS as the server towards the browser, over transport (whose descriptor it uses; transport must
    // outlive the result), for the host the CONNECT named, with a leaf for it. prefix: bytes the
    // browser sent after its CONNECT head, the start of its handshake. A ClientHello whose server name
    // is another host, no protocol the setup allows, or a failed handshake: null, with the reason.
    // deadline bounds the whole handshake.
    std::unique_ptr<CByteStream> AcceptBrowser(CByteStream& transport, const CHostName& host, std::string_view prefix,
                                               std::chrono::steady_clock::time_point deadline, std::string& strReason);

    // TLS as the client towards the origin host over transport, which is connected to it (directly or
    // through the upstream proxy's tunnel): a name is sent as the server name and checked against the
    // certificate's DNS names, an IPv4 or IPv6 literal sends none and is checked against its iPAddress
    // names alone. Null with the refusal and a detail for the log when the origin is not what the
    // browser itself would accept.
    std::unique_ptr<CByteStream> ConnectOrigin(CByteStream& transport, const CHostName& host, OriginRefusal& refusal,
                                               std::string& strDetail);

private:
    CHttpsInterception(std::unique_ptr<CLocalCa> pCa, CPassThroughList passThrough);

    std::unique_ptr<CLocalCa> m_pCa;
    CLeafIssuer m_leaves;
    mutable std::mutex m_passThroughMutex; // guards the pointer; the list it points to never changes
    std::shared_ptr<const CPassThroughList> m_spPassThrough;
    std::string m_strPassThroughFile;
    std::vector<std::string> m_lstCommandLinePassThrough;
    SSL_CTX* m_pBrowserSide = nullptr;
    SSL_CTX* m_pOriginSide = nullptr;
    std::atomic<int> m_nHandshakes{0}; // browsers in their handshake now
};
