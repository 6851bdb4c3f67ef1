#pragma once

// Real browsers for end-to-end tests, inside a network that exists only for the test process.
//
// Chromium sends requests for loopback addresses and "localhost" straight to the server, past any
// proxy, so the origin server cannot live on 127.0.0.1. EnterTestNetwork moves the calling thread
// (and every child it starts afterwards) into a new network namespace with its own loopback, which
// carries TEST_NET_ADDRESS as a second address, and into a new mount namespace whose /etc/hosts maps
// TEST_ORIGIN_HOST to it. Nothing started from there can reach any other machine: a browser's
// background connection (updates, telemetry) fails at name resolution or connect, wherever it goes.
// Servers on 127.0.0.1 (ServerHarness.h) work as before, inside the namespace.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "tests/support/ServerHarness.h"

constexpr const char* TEST_NET_ADDRESS = "10.77.0.1";
constexpr const char* TEST_ORIGIN_HOST = "origin.glimmerwhisk.test";

// Enters the test network once per process; later calls return the first call's result. Call it from
// the test's own thread before starting any server. False with the reason in strError when the
// process may not create namespaces.
bool EnterTestNetwork(std::string& strError);

// One request as the origin logged it.
struct OriginRequest
{
    std::string strScheme; // "http" or "https"
    std::string strMethod;
    std::string strUri; // as the client sent it, query included
    int nStatus = 0;
    bool bGzipped = false;         // the answer went out with Content-Encoding: gzip
    std::string strVia;            // the request's Via header; empty without one
    unsigned long nConnection = 0; // nginx's serial number of the connection it came on
};

// nginx as the origin on TEST_NET_ADDRESS, port 80 (http) and 443 (https, with a self-signed
// certificate for TEST_ORIGIN_HOST and TEST_NET_ADDRESS made at start). Files are added before Start
// and served from "/"; below "/gzip/" the same files go out gzip-compressed to every client that
// accepts it, proxied or HTTP/1.0 requests included. Types as in CNginxServer. Every request is
// logged; Requests reads the log.
class COriginServer
{
public:
    COriginServer() = default;
    ~COriginServer() { Stop(); }

    void AddFile(const std::string& strRelPath, const std::string& strBytes) { m_files[strRelPath] = strBytes; }
    // Needs EnterTestNetwork. Starts nginx and waits until both ports answer; false (with the reason
    // in LastError) otherwise.
    bool Start();
    void Stop();

    // "http://TEST_ORIGIN_HOST" followed by strPath (which begins with "/").
    static std::string Url(const std::string& strPath);
    // "https://TEST_ORIGIN_HOST" followed by strPath.
    static std::string TlsUrl(const std::string& strPath);
    // The self-signed certificate of the https server, made by Start: the one trust anchor a program
    // that verifies the origin needs (SSL_CERT_FILE).
    std::string CertificatePath() const { return m_folder.Path() + "/cert.pem"; }
    // Every request logged so far, oldest first.
    std::vector<OriginRequest> Requests() const;
    // The raw log, for a failure message.
    std::string ReadAccessLog() const;
    const std::string& LastError() const { return m_strError; }

private:
    std::map<std::string, std::string> m_files;
    CTempFolder m_folder{"glimmerwhisk-origin"};
    CChildProcess m_process;
    std::string m_strError;
};

// How a browser or command-line client is pointed at a proxy.
struct ClientOptions
{
    unsigned short nProxyPort = 0;         // on 127.0.0.1; 0: no proxy switch (Chromium: the desktop's settings)
    bool bIgnoreCertificateErrors = false; // accept the origin's self-signed certificate
    // A home prepared by PrepareBrowserHome, whose certificate stores the browsers use: Chromium's
    // $HOME/.pki/nssdb and the Firefox profile listed in its profiles.ini. Empty: fresh ones.
    std::string strHome;
    std::chrono::milliseconds timeout{120000}; // the whole run, browser start-up included
    // Chromium's profile folder, kept from one run to the next (its cache with it); empty: a fresh one.
    std::string strChromiumProfile;
    // More of Chromium's environment ("NAME=value"), such as the desktop it is to read proxy settings from.
    std::vector<std::string> lstChromiumEnv;
};

// Makes strHome a home for the browsers as a person has one: a Firefox profiles.ini listing one profile
// (BROWSER_HOME_FIREFOX_PROFILE, relative to the file), so that whatever adds certificates to a user's
// stores finds it.
constexpr const char* BROWSER_HOME_FIREFOX_PROFILE = ".mozilla/firefox/glimmerwhisk.test";
void PrepareBrowserHome(const CTempFolder& home);

// Loads strUrl in a headless Chromium with a fresh profile and waits for the page's load event (its
// images included). strOut holds the page's DOM as Chromium serialises it.
CommandResult LoadInChromium(const std::string& strUrl, const ClientOptions& options);

// Loads strUrl in a headless Firefox with a fresh profile whose background services are all off, and
// takes a screenshot once the page has loaded (its images included). Firefox exits with 0 even when
// the page failed, so a test judges the run by what the origin logged. Firefox cannot be told to
// accept a self-signed certificate from the command line or a preference: with
// bIgnoreCertificateErrors set, nothing runs and the result says so.
CommandResult LoadInFirefox(const std::string& strUrl, const ClientOptions& options);

// curl speaking HTTP/1.1 to the proxy; strOut holds the body, strErr the response header block.
CommandResult FetchWithCurl(const std::string& strUrl, const ClientOptions& options);
// wget; strOut holds the body, strErr wget's report with the server's response headers.
CommandResult FetchWithWget(const std::string& strUrl, const ClientOptions& options);
