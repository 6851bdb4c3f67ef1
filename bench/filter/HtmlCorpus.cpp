// Generated pages for the filter benchmark. The shapes follow what a browser fetches in practice: text
// articles with a link every sentence or two, listings whose every cell holds a link and an icon,
// inline scripts that build markup in strings and compare with "<", and the comment clutter of
// templates and ad slots. Proportions in the mixed page are rough averages of such pages.
#include "bench/filter/HtmlCorpus.h"

#include <array>

namespace {

// Words draws from these with Below(WORDS.size()), so each of the 48 is about equally likely;
// changing the list or its order changes every corpus.
constexpr std::array<std::string_view, 48> WORDS = {
    "the",     "of",       "and",     "proxy",   "filter",  "page",    "browser", "request", "server", "image",
    "a",       "to",       "in",      "is",      "that",    "for",     "it",      "with",    "as",     "was",
    "on",      "network",  "window",  "setting", "rule",    "value",   "tag",     "chunk",   "text",   "quote",
    "history", "document", "program", "reader",  "connect", "desktop", "library", "article", "review", "summer",
    "river",   "mountain", "city",    "market",  "number",  "evening", "letter",  "garden",
};

// SplitMix64: small, fast, and the same sequence everywhere.
class Rng
{
public:
    // The state starts at the seed, and the same seed yields the same sequence on any platform,
    // which keeps corpora identical across machines.
    explicit Rng(std::uint64_t nSeed) : m_nState(nSeed) {}
    std::uint64_t Next()
    {
        // Each call advances the state by a fixed increment and returns a mix of the new state,
        // leaving the stored state itself unmixed.
        std::uint64_t z = (m_nState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // n must be positive: Below(3) yields 0, 1 or 2, and OneIn(3) is true about one time in three.
    int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
    bool OneIn(int n) { return Below(n) == 0; }

private:
    std::uint64_t m_nState;
};

// Appends to a string and draws from a generator that it shares with MakeHtml and does not own;
// the order of every draw fixes the bytes, so reordering calls changes the output for a given
// seed.
class PageWriter
{
public:
    PageWriter(std::string& str, Rng& rng) : m_str(str), m_rng(rng) {}

    // Words are separated by single spaces, with none before or after; n of 0 appends nothing.
    void Words(int n)
    {
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                m_str += ' ';
            m_str += WORDS[static_cast<size_t>(m_rng.Below(static_cast<int>(WORDS.size())))];
        }
    }
    void Number() { m_str += std::to_string(m_rng.Below(100000)); }

    // Gives for example <a href="/wiki/tag_4821" title="page rule">text city</a>, with one to
    // three words of link text.
    void Link()
    {
        m_str += "<a href=\"/wiki/";
        Words(1);
        m_str += "_";
        Number();
        m_str += "\" title=\"";
        Words(2);
        m_str += "\">";
        Words(1 + m_rng.Below(3));
        m_str += "</a>";
    }

    void Image()
    {
        m_str += "<img src=\"/images/";
        Number();
        m_str += m_rng.OneIn(3) ? ".png\"" : ".jpg\"";
        m_str += " alt=\"";
        Words(3);
        m_str += "\" width=\"320\" height=\"200\">";
    }

    void Paragraph()
    {
        m_str += "<p>";
        // Each paragraph has three to seven sentences of 6 to 19 words. A third of them end in a
        // link, and of the rest one in six gets a bold or italic pair whose opening and closing
        // tags are drawn separately, so they need not match.
        for (int nSentence = 3 + m_rng.Below(5); nSentence > 0; --nSentence) {
            Words(6 + m_rng.Below(14));
            if (m_rng.OneIn(3)) {
                m_str += ' ';
                Link();
            } else if (m_rng.OneIn(6)) {
                m_str += m_rng.OneIn(2) ? " <b>" : " <i>";
                Words(2);
                m_str += m_rng.OneIn(2) ? "</b>" : "</i>";
            }
            m_str += ". ";
        }
        m_str += "</p>\n";
        // About one paragraph in four is followed by an image on its own line.
        if (m_rng.OneIn(4)) {
            Image();
            m_str += '\n';
        }
    }

    // A dense row of three links, an icon image and two spans, with nearly every tag carrying
    // quoted attributes.
    void ListingRow()
    {
        m_str += "<tr class=\"row\"><td class=\"rank\">";
        Number();
        m_str += ".</td><td class=\"icon\"><a href=\"/item?id=";
        Number();
        m_str += "\"><img src=\"/static/icons/";
        Number();
        m_str += ".gif\" width=\"16\" height=\"16\" alt=\"\"></a></td><td class=\"title\"><a href=\"https://example.";
        Words(1);
        m_str += "/";
        Number();
        m_str += "\" class=\"storylink\" rel=\"nofollow\">";
        Words(4 + m_rng.Below(6));
        m_str += "</a> <span class=\"site\">(";
        Words(1);
        m_str += ")</span></td><td class=\"meta\"><span class=\"score\">";
        Number();
        m_str += " points</span> by <a href=\"/user?id=";
        Words(1);
        m_str += "\" class=\"user\">";
        Words(1);
        m_str += "</a></td></tr>\n";
    }

    void Navigation()
    {
        m_str += "<ul class=\"nav\" id=\"menu\">";
        // Eight to seventeen items, each a list item wrapping a link.
        for (int i = 8 + m_rng.Below(10); i > 0; --i) {
            m_str += "<li class=\"nav-item\"><a class=\"nav-link\" href=\"/";
            Words(1);
            m_str += "/\">";
            Words(1);
            m_str += "</a></li>";
        }
        m_str += "</ul>\n";
    }

    void Script()
    {
        m_str += "<script type=\"text/javascript\">\n";
        // Four to eleven statements, each one of five shapes with equal odds: an object literal
        // with quoted strings, a function with '<' and '>' comparisons and markup in a string, a
        // document.write of an img tag, a loop with '<', or a line comment.
        for (int i = 4 + m_rng.Below(8); i > 0; --i) {
            switch (m_rng.Below(5)) {
            case 0:
                m_str += "var cfg_";
                Number();
                m_str += " = {\"id\": ";
                Number();
                m_str += ", \"name\": \"";
                Words(2);
                m_str += "\", \"urls\": [\"/js/a.js\", \"/js/b.js\"]};\n";
                break;
            case 1:
                m_str += "function f";
                Number();
                m_str += "(a, b) { if (a < b && b > 0) { return \"<div class=\\\"box\\\">\" + a + \"</div>\"; } "
                         "return ''; }\n";
                break;
            case 2:
                m_str +=
                    "document.write('<img src=\"' + base + '/pixel.gif?r=' + Math.random() + '\" width=\"1\">');\n";
                break;
            case 3:
                m_str += "for (var i = 0; i < list.length; i++) { total += list[i].value; }\n";
                break;
            default:
                m_str += "// ";
                Words(8);
                m_str += "\n";
                break;
            }
        }
        m_str += "</script>\n";
    }

    void Comment()
    {
        // Four equally likely shapes: an ad slot with an iframe between comments, a conditional
        // comment holding a script, commented-out img markup, or a plain comment of 20 to 39
        // words.
        switch (m_rng.Below(4)) {
        case 0:
            m_str += "<!-- begin ad slot ";
            Number();
            m_str += " -->\n<div class=\"ad\"><iframe src=\"https://ads.example.net/slot?id=";
            Number();
            m_str += "\" width=\"728\" height=\"90\"></iframe></div>\n<!-- end ad slot -->\n";
            break;
        case 1:
            m_str += "<!--[if lt IE 9]><script src=\"/js/html5shiv.js\"></script><![endif]-->\n";
            break;
        case 2:
            m_str += "<!-- <img src=\"/old/banner.gif\"> ";
            Words(10);
            m_str += " -->\n";
            break;
        default:
            m_str += "<!-- ";
            Words(20 + m_rng.Below(20));
            m_str += " -->\n";
            break;
        }
    }

    void Head()
    {
        // Opens a page with the doctype, title, stylesheet link and viewport meta, then two inline
        // scripts, then the body tag that Mixed's closing line ends.
        m_str += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>";
        Words(5);
        m_str += "</title>\n<link rel=\"stylesheet\" href=\"/css/site.css\" type=\"text/css\">\n"
                 "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
        Script();
        Script();
        m_str += "</head>\n<body class=\"page\">\n";
    }

private:
    std::string& m_str;
    Rng& m_rng;
};

} // namespace

const char* PageKindName(PageKind kind)
{
    switch (kind) {
    case PageKind::Article:
        return "article";
    case PageKind::Listing:
        return "listing";
    case PageKind::Script:
        return "script";
    case PageKind::Comment:
        return "comment";
    case PageKind::Escaped:
        return "escaped";
    case PageKind::Mixed:
        break;
    }
    // Mixed, and any value outside the enum, come out as "mixed".
    return "mixed";
}

std::string MakeHtml(PageKind kind, size_t nBytes, std::uint64_t nSeed)
{
    std::string str;
    // The loop appends whole units until the size reaches nBytes, so the result can run past
    // nBytes by up to one unit; an nBytes of 0 gives an empty string.
    str.reserve(nBytes + 4096);
    Rng rng(nSeed);
    PageWriter page(str, rng);
    while (str.size() < nBytes) {
        switch (kind) {
        case PageKind::Article:
            page.Paragraph();
            break;
        case PageKind::Listing:
            // About one row in twenty is preceded by a navigation list.
            if (rng.OneIn(20))
                page.Navigation();
            page.ListingRow();
            break;
        case PageKind::Script:
            page.Script();
            break;
        case PageKind::Comment:
            page.Comment();
            break;
        case PageKind::Mixed:
            // Each pass writes a complete document from doctype to </html>, so a Mixed corpus is
            // several such pages back to back.
            page.Head();
            page.Navigation();
            for (int i = 6 + rng.Below(10); i > 0; --i)
                page.Paragraph();
            page.Script();
            str += "<table class=\"list\">\n";
            for (int i = 10 + rng.Below(20); i > 0; --i)
                page.ListingRow();
            str += "</table>\n";
            for (int i = 2 + rng.Below(4); i > 0; --i)
                page.Comment();
            str += "</body></html>\n";
            break;
        case PageKind::Escaped:
            // Two bytes per pass, so an even nBytes is met exactly: 512 KiB gives 262,144 pairs.
            str += "\\<";
            break;
        }
    }
    return str;
}
