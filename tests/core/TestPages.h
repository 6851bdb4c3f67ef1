#pragma once

#include <string>

// Pages for the real origin, each built together with what the browser must receive under each rule,
// so no test needs a second filter to tell right from wrong. The markup is what real pages look
// like (several spellings of IMG, links, tables) but stays inside what every split into chunks
// filters alike: double-quoted values, no lone quote in text, no markup inside comments.
struct TestPage
{
    std::string strOriginal; // as nginx serves it
    std::string strTextOnly; // after the text-only rule (IMG SRC)
    std::string strAdsRule;  // after the rule "A HREF http://ads." alone
};

namespace test_pages_detail {

inline void Text(TestPage& page, const std::string& s)
{
    page.strOriginal += s;
    page.strTextOnly += s;
    page.strAdsRule += s;
}

// A quoted value's content: blanked under the rules that select it.
inline void Value(TestPage& page, const std::string& s, bool bImgSrc, bool bAdsHref)
{
    const std::string strBlanks(s.size(), ' ');
    page.strOriginal += s;
    page.strTextOnly += bImgSrc ? strBlanks : s;
    page.strAdsRule += bAdsHref ? strBlanks : s;
}

inline void Block(TestPage& page, int n)
{
    const std::string strN = std::to_string(n);
    switch (n % 5) {
    case 0:
        Text(page, "<p class=\"text\">News item " + strN + " with <a href=\"");
        Value(page, "http://ads.example.com/click?id=" + strN, false, true);
        Text(page, "\" title=\"sponsor\">an advert</a> and <A HREF=\"");
        Value(page, "http://www.example.com/story/" + strN + ".html", false, false);
        Text(page, "\">the story</A>.</p>\n");
        break;
    case 1:
        Text(page, "<img src=\"");
        Value(page, "http://img.example.net/photo/" + strN + ".jpg", true, false);
        Text(page, "\" alt=\"photo " + strN + "\" width=\"120\" height=\"90\">\n");
        break;
    case 2:
        Text(page, "<table border=\"0\"><tr><td align=\"center\"><IMG SRC=\"");
        Value(page, "http://ads.example.org/banner" + strN + ".gif", true, false);
        Text(page, "\" WIDTH=468 HEIGHT=60></td><td><a href=\"");
        Value(page, "http://ads.example.org/go/" + strN, false, true);
        Text(page, "\">sponsored</a></td></tr></table>\n");
        break;
    case 3:
        Text(page, "<img class=\"thumb lazy\" alt=\"thumbnail\"\n   src=\"");
        Value(page, "/thumbs/" + strN + ".png", true, false);
        Text(page, "\" border=\"0\" />\n");
        break;
    default:
        Text(page, "<ul class=\"nav\"><li><a href=\"");
        Value(page, "/archive/" + strN + ".html", false, false);
        Text(page, "\">archive " + strN +
                       "</a> <b>new</b></li></ul>\n<p>Plain text, no markup at all, "
                       "some words to fill the line: quick brown fox jumps over the lazy dog.</p>\n");
        break;
    }
}

} // namespace test_pages_detail

// A page of at least nMinBytes bytes.
inline TestPage MakeTestPage(size_t nMinBytes)
{
    TestPage page;
    test_pages_detail::Text(page, "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n<html>\n<head>\n"
                                  "<title>Test page</title>\n</head>\n<body bgcolor=\"#ffffff\">\n");
    for (int n = 0; page.strOriginal.size() < nMinBytes; ++n)
        test_pages_detail::Block(page, n);
    test_pages_detail::Text(page, "<p>The end.</p>\n</body>\n</html>\n");
    return page;
}
