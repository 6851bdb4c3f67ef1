// The test network, the origin server inside it and the clients that browse through a proxy.
//
// Namespaces belong to the thread that unshares them; children inherit them, so every server and
// browser started later from the same thread lives in the test network. The new mount namespace is
// made private before /etc/hosts is covered, so the machine's own /etc/hosts is never touched.
#include "tests/support/BrowserHarness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Limit for each ip and openssl call made through RunSetupCommand.
constexpr auto SETUP_COMMAND_TIMEOUT = 30s;
// Wait allowed for each of the two nginx ports.
constexpr auto ORIGIN_START_TIMEOUT = 15s;
// The URLs from Url and TlsUrl carry no port, so nginx must listen on the default ports for http
// and https.
constexpr unsigned short HTTP_PORT = 80;
constexpr unsigned short HTTPS_PORT = 443;
// Passed to openssl as -days, so the certificate is made new on each Start.
constexpr int CERTIFICATE_DAYS = 2;

std::string ProxyUrl(const ClientOptions& options)
{
    // The proxy is always reached on loopback; only the port comes from the options.
    return "http://127.0.0.1:" + std::to_string(options.nProxyPort);
}

// Runs a setup command; on failure appends what it said to strError.
bool RunSetupCommand(const std::vector<std::string>& lstArgs, std::string& strError)
{
    // A nonzero exit code, including a timeout's, counts as failure.
    CommandResult r = RunCommand(lstArgs, SETUP_COMMAND_TIMEOUT);
    if (r.nExitCode == 0)
        return true;
    // The message gives the program name, its exit code and what it wrote to standard error.
    strError = lstArgs[0] + " failed (" + std::to_string(r.nExitCode) + "): " + r.strErr;
    return false;
}

// The steps run in a fixed order, and each failure returns at once with strError set. The
// namespaces come first, then private mount propagation, then the loopback setup, then the hosts
// file. A later step fails or reaches the host if an earlier one is skipped.
bool DoEnterTestNetwork(std::string& strError)
{
    // The new network namespace has only a loopback interface, and that interface is down.
    // Creating either namespace needs CAP_SYS_ADMIN.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        strError = std::string("cannot create network and mount namespaces: ") + std::strerror(errno);
        return false;
    }
    // With shared propagation, the bind mount over /etc/hosts below would show up in the parent
    // namespace too.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        strError = std::string("cannot make the mount namespace private: ") + std::strerror(errno);
        return false;
    }
    // The /32 address on lo lets nginx bind TEST_NET_ADDRESS and lets clients reach it with no
    // other interface present.
    if (!RunSetupCommand({"ip", "link", "set", "lo", "up"}, strError) ||
        !RunSetupCommand({"ip", "addr", "add", std::string(TEST_NET_ADDRESS) + "/32", "dev", "lo"}, strError))
        return false;
    // The bind mount keeps the file alive however the folder is cleaned up; it ends with the process.
    static CTempFolder s_hostsFolder("glimmerwhisk-hosts");
    // Lookups that read /etc/hosts in this namespace then map TEST_ORIGIN_HOST to the test address
    // and still find localhost.
    std::string strHosts = s_hostsFolder.WriteFile("hosts", std::string("127.0.0.1 localhost\n") + TEST_NET_ADDRESS +
                                                                " " + TEST_ORIGIN_HOST + "\n");
    if (::mount(strHosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
        strError = std::string("cannot cover /etc/hosts: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Firefox preferences: the proxy for http and https, and every service that would otherwise open a
// connection of its own (and show up in the proxy's and the test's logs) switched off.
void WriteFileAt(const std::string& strPath, const std::string& strBytes)
{
    // Makes the parent folders first, so the path may point into a profile folder that does not
    // exist yet; any file already there is truncated.
    std::filesystem::create_directories(std::filesystem::path(strPath).parent_path());
    std::ofstream(strPath, std::ios::binary | std::ios::trunc) << strBytes;
}

// Turns each name and value into a user_pref line. Values are written as JavaScript literals
// already, so string values carry their own quotes and numbers and booleans do not. A proxy port
// of 0 makes network.proxy.type 0, a direct connection; any other port makes it 1, manual.
std::string FirefoxUserJs(const ClientOptions& options)
{
    const std::vector<std::pair<const char*, std::string>> lstPrefs = {
        {"network.proxy.type", options.nProxyPort ? "1" : "0"},
        {"network.proxy.http", "\"127.0.0.1\""},
        {"network.proxy.http_port", std::to_string(options.nProxyPort)},
        {"network.proxy.ssl", "\"127.0.0.1\""},
        {"network.proxy.ssl_port", std::to_string(options.nProxyPort)},
        {"network.proxy.no_proxies_on", "\"\""},
        {"network.proxy.allow_hijacking_localhost", "true"},
        // A plain http URL must stay plain: the test decides which of the two servers it talks to.
        {"dom.security.https_first", "false"},
        {"dom.security.https_first_schemeless", "false"},
        {"dom.security.https_only_mode", "false"},
        {"app.update.auto", "false"},
        {"app.update.enabled", "false"},
        {"app.update.staging.enabled", "false"},
        {"app.normandy.enabled", "false"},
        {"app.shield.optoutstudies.enabled", "false"},
        {"toolkit.telemetry.enabled", "false"},
        {"toolkit.telemetry.unified", "false"},
        {"toolkit.telemetry.archive.enabled", "false"},
        {"datareporting.healthreport.uploadEnabled", "false"},
        {"datareporting.policy.dataSubmissionEnabled", "false"},
        {"network.captive-portal-service.enabled", "false"},
        {"network.connectivity-service.enabled", "false"},
        {"network.dns.disablePrefetch", "true"},
        {"network.prefetch-next", "false"},
        {"network.predictor.enabled", "false"},
        {"browser.safebrowsing.malware.enabled", "false"},
        {"browser.safebrowsing.phishing.enabled", "false"},
        {"browser.safebrowsing.downloads.enabled", "false"},
        {"browser.safebrowsing.downloads.remote.enabled", "false"},
        {"browser.safebrowsing.update.enabled", "false"},
        {"browser.safebrowsing.provider.mozilla.updateURL", "\"\""},
        {"browser.region.network.url", "\"\""},
        {"browser.region.update.enabled", "false"},
        {"geo.provider.network.url", "\"\""},
        {"browser.search.update", "false"},
        {"browser.shell.checkDefaultBrowser", "false"},
        {"browser.startup.homepage_override.mstone", "\"ignore\""},
        {"browser.newtabpage.enabled", "false"},
        {"browser.newtabpage.activity-stream.feeds.system.topstories", "false"},
        {"browser.newtabpage.activity-stream.feeds.snippets", "false"},
        {"browser.ping-centre.telemetry", "false"},
        {"extensions.update.enabled", "false"},
        {"extensions.getAddons.cache.enabled", "false"},
        {"extensions.systemAddon.update.enabled", "false"},
        {"extensions.blocklist.enabled", "false"},
        {"dom.push.enabled", "false"},
        {"dom.push.connection.enabled", "false"},
        {"security.OCSP.enabled", "0"},
        {"security.remote_settings.crlite_filters.enabled", "false"},
        {"security.remote_settings.intermediates.enabled", "false"},
        // Honoured only with MOZ_REMOTE_SETTINGS_DEVTOOLS in the environment (see LoadInFirefox).
        {"services.settings.server", "\"http://127.0.0.1:9/v1\""},
    };
    std::string strJs;
    // For example, the pair (network.proxy.type, 1) becomes user_pref("network.proxy.type", 1);.
    for (const auto& [pszName, strValue] : lstPrefs)
        strJs += std::string("user_pref(\"") + pszName + "\", " + strValue + ");\n";
    return strJs;
}

} // namespace

// The static is set by the first call alone, and magic statics make that call run once even when
// threads race. Later calls get the same result and message and never retry. Only the thread that
// made the first call is inside the namespaces.
bool EnterTestNetwork(std::string& strError)
{
    static std::string s_strError;
    static const bool s_bEntered = DoEnterTestNetwork(s_strError);
    strError = s_strError;
    return s_bEntered;
}

// Stops any earlier nginx first, lays out the root, makes a self-signed certificate, writes the
// http block and starts nginx. It counts as started only when both ports answer and the process is
// still running. On failure m_strError holds the reason, and when nginx was started, its logs as
// well.
bool COriginServer::Start()
{
    Stop();
    if (!LayOutNginxRoot(m_folder, m_files, m_strError))
        return false;
    const std::string& strRoot = m_folder.Path();
    const std::string strName = TEST_ORIGIN_HOST;
    const std::string strAddress = TEST_NET_ADDRESS;
    // -nodes leaves the key unencrypted so nginx can load it without a passphrase. The
    // subjectAltName covers both the host name and the address, so a URL with either one matches
    // the certificate.
    if (!RunSetupCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", strRoot + "/key.pem", "-out", strRoot + "/cert.pem", "-days",
                          std::to_string(CERTIFICATE_DAYS), "-subj", "/CN=" + strName, "-addext",
                          "subjectAltName=DNS:" + strName + ",IP:" + strAddress},
                         m_strError))
        return false;

    std::ostringstream http;
    // Fields are separated by spaces in the order Requests() reads them back. Via is quoted
    // because its value may contain spaces; nginx writes "-" for a variable that is empty.
    http << "    log_format harness '$scheme $request_method $request_uri $status $sent_http_content_encoding "
            "$connection "
            "\"$http_via\"';\n"
         << "    access_log " << strRoot << "/access.log harness;\n";
    // A proxy adds Via, and ours may ask in HTTP/1.0: nginx would then leave the page uncompressed.
    const std::string strGzip = "        location /gzip/ { alias " + strRoot +
                                "/www/; gzip on; gzip_proxied any; gzip_http_version 1.0; gzip_min_length 0; "
                                "gzip_types text/plain; }\n";
    // Both servers share the same root and the same /gzip/ alias, so a path gives the same file
    // over http and https.
    http << "    server {\n"
         << "        listen " << strAddress << ":" << HTTP_PORT << ";\n"
         << "        server_name " << strName << ";\n"
         << "        root " << strRoot << "/www;\n"
         << strGzip << "    }\n"
         << "    server {\n"
         << "        listen " << strAddress << ":" << HTTPS_PORT << " ssl;\n"
         << "        server_name " << strName << ";\n"
         << "        ssl_certificate " << strRoot << "/cert.pem;\n"
         << "        ssl_certificate_key " << strRoot << "/key.pem;\n"
         << "        root " << strRoot << "/www;\n"
         << strGzip << "    }\n";
    if (!StartNginx(m_process, m_folder, 1024, http.str(), m_strError))
        return false;
    // IsRunning catches an nginx that quit after the ports were checked.
    if (WaitForPort(HTTP_PORT, ORIGIN_START_TIMEOUT, TEST_NET_ADDRESS) &&
        WaitForPort(HTTPS_PORT, ORIGIN_START_TIMEOUT, TEST_NET_ADDRESS) && m_process.IsRunning())
        return true;
    // Stopped before the logs are read, so a process left half-started does not keep running.
    m_process.Stop();
    m_strError =
        "nginx did not start: " + ReadWholeFile(strRoot + "/error.log") + ReadWholeFile(strRoot + "/stdout.log");
    return false;
}

void COriginServer::Stop()
{
    m_process.Stop();
}

std::string COriginServer::Url(const std::string& strPath)
{
    // No port is given, so browsers use 80, matching HTTP_PORT; TlsUrl likewise relies on 443.
    return std::string("http://") + TEST_ORIGIN_HOST + strPath;
}

std::string COriginServer::TlsUrl(const std::string& strPath)
{
    return std::string("https://") + TEST_ORIGIN_HOST + strPath;
}

std::string COriginServer::ReadAccessLog() const
{
    return ReadWholeFile(m_folder.Path() + "/access.log");
}

// Reads the access log fresh on each call. A line whose first six fields do not all parse, for
// example one whose status or connection is not a number, is passed over.
std::vector<OriginRequest> COriginServer::Requests() const
{
    std::vector<OriginRequest> lstRequests;
    std::istringstream log(ReadAccessLog());
    std::string strLine;
    while (std::getline(log, strLine)) {
        std::istringstream fields(strLine);
        OriginRequest request;
        std::string strEncoding;
        if (fields >> request.strScheme >> request.strMethod >> request.strUri >> request.nStatus >> strEncoding >>
            request.nConnection) {
            // nginx logs "-" when the response had no Content-Encoding, which leaves this false.
            request.bGzipped = strEncoding == "gzip";
            // The rest of the line, after leading blanks, is the quoted Via value.
            std::getline(fields >> std::ws, request.strVia);
            if (request.strVia.size() >= 2) // the quotes around it
                request.strVia = request.strVia.substr(1, request.strVia.size() - 2);
            if (request.strVia == "-")
                request.strVia.clear();
            lstRequests.push_back(request);
        }
    }
    return lstRequests;
}

void PrepareBrowserHome(const CTempFolder& home)
{
    const std::string strProfile = BROWSER_HOME_FIREFOX_PROFILE;
    // Everything before the last '/'. If the profile path were a/b/p, profiles.ini would go into
    // a/b with Path=p, relative to that folder.
    const std::string strFolder = strProfile.substr(0, strProfile.rfind('/'));
    home.WriteFile(strFolder + "/profiles.ini",
                   "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=test\nIsRelative=1\n"
                   "Path=" +
                       strProfile.substr(strFolder.size() + 1) + "\nDefault=1\n");
    home.WriteFile(strProfile + "/times.json", "{}\n");
}

CommandResult LoadInChromium(const std::string& strUrl, const ClientOptions& options)
{
    // Used only when the options name no profile of their own; it is removed when this function
    // returns.
    CTempFolder profile("glimmerwhisk-chromium");
    // Root needs --no-sandbox. The rest keeps Chromium from opening connections of its own (the
    // namespace stops them anyway, but they would crowd the proxy's log) and from using QUIC, which
    // an HTTP proxy cannot carry. One remains that no switch turns off: the component updater's
    // POST to update.googleapis.com, sent to the proxy, which cannot resolve that name here.
    std::vector<std::string> lstArgs = {
        "chromium",
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-extensions",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-breakpad",
        "--metrics-recording-only",
        "--no-pings",
        "--disable-features=HttpsUpgrades,HttpsFirstBalancedModeAutoEnable,"
        "OptimizationHints,MediaRouter,Translate,NetworkTimeServiceQuerying",
        "--user-data-dir=" + (options.strChromiumProfile.empty() ? profile.Path() : options.strChromiumProfile)};
    // Without a proxy port, Chromium connects directly.
    if (options.nProxyPort != 0)
        lstArgs.push_back("--proxy-server=" + ProxyUrl(options));
    if (options.bIgnoreCertificateErrors)
        lstArgs.push_back("--ignore-certificate-errors");
    // --dump-dom makes headless Chromium write the page's DOM to standard output and exit.
    lstArgs.push_back("--dump-dom");
    lstArgs.push_back(strUrl);
    // Chromium on Linux reads the certificates a user trusts from $HOME/.pki/nssdb.
    std::vector<std::string> lstEnv = options.lstChromiumEnv;
    // HOME is set only when the options give one, so Chromium reads the certificates trusted in
    // that home.
    if (!options.strHome.empty())
        lstEnv.push_back("HOME=" + options.strHome);
    return RunCommand(lstArgs, options.timeout, lstEnv);
}

CommandResult LoadInFirefox(const std::string& strUrl, const ClientOptions& options)
{
    // Returns only this message, without starting Firefox.
    if (options.bIgnoreCertificateErrors) {
        CommandResult refused;
        refused.strErr = "Firefox has no switch or preference that accepts a self-signed certificate";
        return refused;
    }
    CTempFolder freshProfile("glimmerwhisk-firefox");
    const std::string strProfile =
        options.strHome.empty() ? freshProfile.Path() : options.strHome + "/" + BROWSER_HOME_FIREFOX_PROFILE;
    // Rewritten on each load, so the proxy port of this call replaces any earlier one.
    WriteFileAt(strProfile + "/user.js", FirefoxUserJs(options));
    std::vector<std::string> lstEnv = {"MOZ_REMOTE_SETTINGS_DEVTOOLS=1", "MOZ_CRASHREPORTER_DISABLE=1"};
    if (!options.strHome.empty())
        lstEnv.push_back("HOME=" + options.strHome);
    // --screenshot makes headless Firefox load the page, save an image and exit; --no-remote keeps
    // it from handing the URL to a Firefox that is already running.
    return RunCommand({"firefox-esr", "--headless", "--no-remote", "--profile", strProfile, "--screenshot",
                       strProfile + "/screenshot.png", strUrl},
                      options.timeout, lstEnv);
}

CommandResult FetchWithCurl(const std::string& strUrl, const ClientOptions& options)
{
    // -D /dev/stderr puts the response headers on standard error, which leaves only the body on
    // standard output.
    std::vector<std::string> lstArgs = {"curl", "-sS", "--http1.1", "-D", "/dev/stderr"};
    if (options.nProxyPort != 0)
        lstArgs.insert(lstArgs.end(), {"--proxy", ProxyUrl(options)});
    if (options.bIgnoreCertificateErrors)
        lstArgs.push_back("--insecure");
    lstArgs.push_back(strUrl);
    return RunCommand(lstArgs, options.timeout);
}

CommandResult FetchWithWget(const std::string& strUrl, const ClientOptions& options)
{
    // -S writes the server's headers to standard error, and -O - writes the body to standard
    // output; --tries=1 stops wget from retrying a failure.
    std::vector<std::string> lstArgs = {"wget", "-S", "-nv", "--tries=1", "-O", "-"};
    std::vector<std::string> lstEnv;
    // wget takes its proxy from these variables, for both schemes.
    if (options.nProxyPort != 0)
        lstEnv = {"http_proxy=" + ProxyUrl(options), "https_proxy=" + ProxyUrl(options)};
    else
        lstArgs.push_back("--no-proxy");
    if (options.bIgnoreCertificateErrors)
        lstArgs.push_back("--no-check-certificate");
    lstArgs.push_back(strUrl);
    return RunCommand(lstArgs, options.timeout, lstEnv);
}
