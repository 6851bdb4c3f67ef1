// Error pages are sent raw to the browser, with no status line or headers, so they are written out
// here byte for byte: nine lines, each ended by a single LF. Browsers of today read nothing without a
// status line; for them BuildErrorResponse puts one (and the headers they need) before the same bytes.
#include "strings/StringTable.h"

#include "strings/StringIds.h"

namespace {

// Builds each page from adjacent string literals, so every argument must itself be a literal and
// each page is one compile-time constant. The title is used twice, once in TITLE and once in H1.
// lineEnd is appended to the message just before that line's LF, so "</P><P>" gives
// "<P>message</P><P>" followed by LF.
#define ERROR_PAGE(title, message, lineEnd)                                                                            \
    "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n"                                                           \
    "<HTML><HEAD>\n"                                                                                                   \
    "<TITLE>" title "</TITLE>\n"                                                                                       \
    "</HEAD><BODY>\n"                                                                                                  \
    "<H1>" title "</H1>\n"                                                                                             \
    "<P>" message lineEnd "\n"                                                                                         \
    "<HR>\n"                                                                                                           \
    "<ADDRESS></ADDRESS>\n"                                                                                            \
    "</BODY></HTML>\n"

// The text views point into string literals, which have static storage, so a view returned by
// LoadStringResource stays valid for the whole run.
struct StringEntry
{
    int nId;
    std::string_view text;
};

// Searched front to back by LoadStringResource, so the order of entries does not matter; if an id
// were repeated, only its first entry would ever be found.
constexpr StringEntry STRING_TABLE[] = {
    {IDS_ABOUTBOX, "&About Ostrevane..."},
    {IDS_ERR_INVALID_ADDRESS, ERROR_PAGE("Invalid Address", "The requested address cannot be resolved.", "<P> ")},
    {IDS_ERR_FORBIDDEN,
     ERROR_PAGE("Forbidden Connection",
                "You can't connect to this site. Contact your system administrator for access rights.", "</P><P>")},
    {IDS_ERR_CONNECT, ERROR_PAGE("Connect Error", "The requested URL could not be reached.", "</P><P>")},
    {IDS_ERR_BAD_COMMAND, ERROR_PAGE("Bad Command", "An invalid command was sent by your browser.", "</P><P>")},
    {IDS_ERR_PROTOCOL,
     ERROR_PAGE("Protocol Error", "The protocol requested by your browser is not supported.", "</P><P>")},
    {IDS_ERR_INVALID_PROXY,
     ERROR_PAGE("Invalid Proxy Address", "The next Proxy address cannot be resolved. Check Address and Port.", "<P> ")},
    {IDS_ERR_UNAVAILABLE,
     ERROR_PAGE("Service Unavailable", "The proxy cannot take more connections now. Try again later.", "</P><P>")},
};

#undef ERROR_PAGE

// Any status not listed gets "Error", so the status line stays well formed for any number: for
// example, 500 gives "HTTP/1.0 500 Error".
std::string_view ReasonPhrase(int nStatus)
{
    switch (nStatus) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 411:
        return "Length Required";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Error";
    }
}

} // namespace

// A linear scan that returns the first entry whose id matches.
std::string_view LoadStringResource(int nId)
{
    for (const StringEntry& entry : STRING_TABLE) {
        if (entry.nId == nId)
            return entry.text;
    }
    return {};
}

std::string BuildErrorResponse(int nPageId, int nStatus)
{
    // For an id the table does not hold, the page is empty: the response is then headers only,
    // with Content-Length: 0.
    std::string_view page = LoadStringResource(nPageId);
    std::string strResponse = "HTTP/1.0 " + std::to_string(nStatus) + " ";
    strResponse += ReasonPhrase(nStatus);
    // Content-Length is the page's size in bytes, and the page is appended unchanged with its LF
    // line ends; only the header lines use CR LF.
    strResponse += "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size());
    strResponse += "\r\nConnection: close\r\n\r\n";
    strResponse += page;
    return strResponse;
}

std::string BuildOriginRefusedResponse(std::string_view host, std::string_view reason)
{
    // Escaped all the same: a page must never become markup because of what it names.
    auto escape = [](std::string_view text) {
        std::string strOut;
        for (char c : text) {
            switch (c) {
            case '<':
                strOut += "&lt;";
                break;
            case '>':
                strOut += "&gt;";
                break;
            case '&':
                strOut += "&amp;";
                break;
            case '"':
                strOut += "&quot;";
                break;
            default:
                strOut += c;
            }
        }
        return strOut;
    };
    // Escaped once and used twice, in the bold name and in the command line shown.
    const std::string strHost = escape(host);
    std::string strPage = "<!DOCTYPE html>\n<html><head><title>Unsafe Connection</title></head><body>\n"
                          "<h1>Unsafe Connection</h1>\n<p>The secure connection to <b>" +
                          strHost + "</b> was refused: " + escape(reason) +
                          ". Nothing was sent to it.</p>\n"
                          "<p>If this host is one you trust to be checked by its own program (a bank, or an "
                          "application that pins its certificate), let it pass untouched: start Glimmerwhisk "
                          "with <code>--pass-through " +
                          strHost +
                          "</code> or add it to <code>~/.config/glimmerwhisk/pass-through.txt</code>.</p>\n"
                          "</body></html>\n";
    // The length is taken from strPage after escaping, so it counts exactly the bytes appended
    // after the empty line.
    std::string strResponse = "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/html; charset=utf-8\r\n"
                              "Cache-Control: no-store\r\nContent-Length: " +
                              std::to_string(strPage.size()) + "\r\nConnection: close\r\n\r\n";
    return strResponse + strPage;
}
