/*
 * Makes reproducible test requests from parsed lists. CMaker gathers pointers to the non-regex
 * block and exception rules and views of the hosts entries, and each Make call takes every choice
 * from one mt19937, so one seed over the same lists gives the same requests. Only pointers and
 * views into the lists are kept, so the lists must outlive the maker and stay unchanged while it
 * runs.
 */
#include "tests/core/ListRequests.h"

#include <random>

namespace {

// Sites anyone visits, and the paths their pages and resources have.
constexpr const char* PAGE_HOSTS[] = {
    "www.wikipedia.org", "en.wikipedia.org", "www.bbc.co.uk",        "news.ycombinator.com", "www.debian.org",
    "github.com",        "www.youtube.com",  "www.nytimes.com",      "www.spiegel.de",       "www.lemonde.fr",
    "stackoverflow.com", "www.reddit.com",   "mail.example.co.uk",   "shop.example.com.au",  "blog.github.io",
    "www.amazon.com",    "cdn.jsdelivr.net", "fonts.googleapis.com", "www.google.com",       "10.1.2.3",
};
constexpr const char* PATHS[] = {
    "/",
    "/index.html",
    "/static/js/app.min.js",
    "/assets/css/site.css",
    "/images/logo.png",
    "/api/v1/items?id=3&sort=new",
    "/wiki/Main_Page",
    "/news/world-europe-12345678",
    "/search?q=filter+lists",
    "/fonts/roboto.woff2",
    "/video/clip.mp4",
    "/ads/banner-728x90.gif",
    "/analytics.js",
    "/pixel.gif?u=1&e=view",
    "/2024/05/article-title/",
    "/embed/player?autoplay=1",
    "/ws/socket",
    "/favicon.ico",
};
// Absent appears twice, so two draws in six send no Sec-Fetch-Site.
constexpr FetchSite SITES[] = {FetchSite::Absent,   FetchSite::Absent,     FetchSite::CrossSite,
                               FetchSite::SameSite, FetchSite::SameOrigin, FetchSite::None};

class CMaker
{
public:
    // Regex rules are skipped because FromPattern writes out only '*' and '^' patterns.
    CMaker(const std::vector<NamedList>& lists, unsigned int nSeed) : m_random(nSeed)
    {
        for (const NamedList& list : lists) {
            for (const NetRule& rule : list.parsed.rules) {
                if (!rule.bRegex)
                    (rule.bException ? m_exceptions : m_rules).push_back(&rule);
            }
            m_hosts.insert(m_hosts.end(), list.parsed.hosts.begin(), list.parsed.hosts.end());
        }
    }

    GeneratedRequest Make()
    {
        GeneratedRequest request;
        const NetRule* pRule = nullptr;
        // 0 and 1 take an exception's URL, 2 to 4 a block rule's, 5 a hosts entry and 6 to 9 an
        // ordinary page. An empty pool falls through to the next test, so with no exceptions 0 to
        // 4 all go to block rules.
        const unsigned int nKind = Below(10);
        if (nKind < 2 && !m_exceptions.empty()) {
            // An exception's URL, which some block usually names too (that is why it was written).
            pRule = m_exceptions[Below(m_exceptions.size())];
            request.strUrl = FromPattern(*pRule);
        } else if (nKind < 5 && !m_rules.empty()) {
            pRule = m_rules[Below(m_rules.size())];
            request.strUrl = FromPattern(*pRule);
        } else if (nKind < 6 && !m_hosts.empty()) {
            request.strUrl = Scheme() + Sub() + std::string(m_hosts[Below(m_hosts.size())]) + Pick(PATHS);
        } else {
            request.strUrl = Scheme() + Pick(PAGE_HOSTS) + Pick(PATHS);
        }
        // One request in eight gets some letters upper-cased, so case folding and match-case rules
        // meet mixed case.
        if (Below(8) == 0)
            Shout(request.strUrl);
        // The page: none, the URL's own site, one the rule names, or any site.
        const unsigned int nPage = Below(4);
        // 0 means no Referer, 1 the URL's own host, 2 a rule domain and 3 an ordinary page host.
        // When the rule has domains, 0 and 3 also take one of them on half their draws, and 2
        // without any falls to an ordinary page host.
        if (nPage == 1) {
            request.strPage = Sub() + HostOf(request.strUrl);
        } else if (pRule && !pRule->domains.empty() && (nPage == 2 || Below(2) == 0)) {
            request.strPage = Sub() + std::string(pRule->domains[Below(pRule->domains.size())].host);
        } else if (nPage >= 2) {
            request.strPage = Pick(PAGE_HOSTS);
        }
        request.site = SITES[Below(std::size(SITES))];
        request.type = static_cast<RequestType>(Below(static_cast<unsigned int>(RequestType::Count_)));
        // Mostly a type the rule is for, so that rules with types are reached too.
        if (pRule && Below(3) != 0) {
            // Two requests in three made from a rule redraw the type until the rule's type mask
            // allows it.
            while (!(pRule->nTypeMask & TypeBit(request.type)))
                request.type = static_cast<RequestType>(Below(static_cast<unsigned int>(RequestType::Count_)));
        }
        return request;
    }

private:
    // n must not be zero, which is why Make tests each pool for emptiness before drawing from it.
    unsigned int Below(std::size_t n) { return static_cast<unsigned int>(m_random() % n); }
    template <std::size_t N>
    std::string Pick(const char* const (&items)[N])
    {
        return items[Below(N)];
    }
    std::string Scheme() { return Below(4) == 0 ? "http://" : "https://"; }
    std::string Sub()
    {
        static constexpr const char* SUBS[] = {"", "", "", "www.", "cdn.", "a.b."};
        return Pick(SUBS);
    }
    static std::string HostOf(const std::string& url)
    {
        const std::size_t nStart = url.find("://");
        if (nStart == std::string::npos)
            return "x.example";
        const std::size_t nEnd = url.find_first_of(":/?#", nStart + 3);
        return url.substr(nStart + 3, nEnd == std::string::npos ? std::string::npos : nEnd - nStart - 3);
    }
    void Shout(std::string& url)
    {
        for (char& c : url) {
            if (c >= 'a' && c <= 'z' && Below(3) == 0)
                c = static_cast<char>(c - 32);
        }
    }

    // The pattern written out: '*' as some bytes, '^' as a separator (or nothing at the end), then
    // placed where its anchor says, with a tail unless it is anchored at the end.
    std::string FromPattern(const NetRule& rule)
    {
        static constexpr const char* STARS[] = {"", "x", "abc/def", "123", "-", "ad"};
        static constexpr const char* SEPARATORS[] = {"/", "?", "&", "=", ":"};
        std::string body;
        for (std::size_t i = 0; i < rule.pattern.size(); ++i) {
            const char c = rule.pattern[i];
            if (c == '*')
                body += Pick(STARS);
            else if (c == '^')
                body += i + 1 == rule.pattern.size() && Below(3) == 0 ? "" : Pick(SEPARATORS);
            else
                body += c;
        }
        // A near miss now and then: one byte of the pattern changed.
        if (!body.empty() && Below(6) == 0)
            body[Below(body.size())] = "q.-/_1"[Below(6)];
        std::string url;
        switch (rule.start) {
        case StartAnchor::Domain:
            url = Scheme() + Sub() + body;
            if (body.find('/') == std::string::npos)
                url += Pick(PATHS);
            break;
        case StartAnchor::Start:
            // A Start-anchored body that already holds a scheme is the URL itself; any other body
            // becomes a path under x.example.
            url = body.find("://") == std::string::npos ? Scheme() + "x.example/" + body : body;
            break;
        case StartAnchor::None:
            // An unanchored pattern goes into the path of an ordinary page host, with a '/' put
            // before it when it has none.
            url = Scheme() + Pick(PAGE_HOSTS) + (body.starts_with('/') ? "" : "/") + body;
            break;
        }
        // End-anchored patterns never get a tail, since a tail would stop them matching.
        if (!rule.bEndAnchor && Below(2) == 0)
            url += Below(2) ? "?v=2" : "/x.js";
        return url;
    }

    std::mt19937 m_random;
    std::vector<const NetRule*> m_rules;
    std::vector<const NetRule*> m_exceptions;
    std::vector<std::string_view> m_hosts;
};

} // namespace

std::vector<GeneratedRequest> MakeListRequests(const std::vector<NamedList>& lists, std::size_t nCount,
                                               unsigned int nSeed)
{
    CMaker maker(lists, nSeed);
    std::vector<GeneratedRequest> requests;
    requests.reserve(nCount);
    for (std::size_t i = 0; i < nCount; ++i)
        requests.push_back(maker.Make());
    return requests;
}
