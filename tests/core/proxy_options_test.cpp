// The one rule between the proxy's options, whatever order the command line sets them in.
#include <gtest/gtest.h>

#include <vector>

#include "core/settings/ProxyOptions.h"

namespace {

enum class Step
{
    CurrentOn,
    CurrentOff,
    HttpsOn,
    HttpsOff,
};

struct OptionsRow
{
    const char* pszName;
    std::vector<Step> lstSteps;
    bool bCurrentBrowsers;
    bool bFilterHttps;
};

TEST(ProxyOptionsTest, FilteringHttpsAlwaysMeansCurrentBrowsers)
{
    const OptionsRow rows[] = {
        {"nothing set: the plain mode", {}, false, false},
        {"current browsers alone", {Step::CurrentOn}, true, false},
        {"https alone brings current browsers", {Step::HttpsOn}, true, true},
        {"current browsers turned off after https", {Step::HttpsOn, Step::CurrentOff}, true, true},
        {"current browsers turned off before https", {Step::CurrentOff, Step::HttpsOn}, true, true},
        {"https turned off again", {Step::HttpsOn, Step::HttpsOff}, false, false},
        {"https off, current browsers asked for", {Step::CurrentOn, Step::HttpsOn, Step::HttpsOff}, true, false},
    };
    for (const OptionsRow& row : rows) {
        SCOPED_TRACE(row.pszName);
        ProxyOptions options;
        for (Step step : row.lstSteps) {
            switch (step) {
            case Step::CurrentOn:
            case Step::CurrentOff:
                options.SetCurrentBrowsers(step == Step::CurrentOn);
                break;
            case Step::HttpsOn:
            case Step::HttpsOff:
                options.SetFilterHttps(step == Step::HttpsOn);
                break;
            }
        }
        EXPECT_EQ(options.CurrentBrowsers(), row.bCurrentBrowsers);
        EXPECT_EQ(options.FilterHttps(), row.bFilterHttps);
        EXPECT_EQ(options.Mode().IsCurrentBrowsers(), row.bCurrentBrowsers);
    }
}

} // namespace
