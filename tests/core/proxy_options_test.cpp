// The one rule between the proxy's options, whatever order the command line sets them in.
#include <gtest/gtest.h>

#include <vector>

#include "core/settings/ProxyOptions.h"

namespace {

// Each On/Off pair drives one setter, with On passed as true and Off as false.
enum class Step
{
    CurrentOn,
    CurrentOff,
    HttpsOn,
    HttpsOff,
    SystemOn,
    SystemOff,
};

struct OptionsRow
{
    const char* pszName;
    std::vector<Step> lstSteps;
    bool bCurrentBrowsers;
    bool bFilterHttps;
    // Defaults to false, so the rows that leave it out expect the desktop's proxy off.
    bool bSystemProxy = false;
};

// Filtering HTTPS or being the desktop's proxy forces current browsers on, whatever the order, and
// turning current browsers off meanwhile has no lasting effect. Once both are off again, current
// browsers falls back to what it was last set to itself: HttpsOn then HttpsOff gives false, but
// CurrentOn before them gives true.
TEST(ProxyOptionsTest, FilteringHttpsOrBeingTheDesktopsProxyAlwaysMeansCurrentBrowsers)
{
    const OptionsRow rows[] = {
        {"nothing set: the plain mode", {}, false, false},
        {"current browsers alone", {Step::CurrentOn}, true, false},
        {"https alone brings current browsers", {Step::HttpsOn}, true, true},
        {"current browsers turned off after https", {Step::HttpsOn, Step::CurrentOff}, true, true},
        {"current browsers turned off before https", {Step::CurrentOff, Step::HttpsOn}, true, true},
        {"https turned off again", {Step::HttpsOn, Step::HttpsOff}, false, false},
        {"https off, current browsers asked for", {Step::CurrentOn, Step::HttpsOn, Step::HttpsOff}, true, false},
        {"the desktop's proxy alone brings current browsers", {Step::SystemOn}, true, false, true},
        {"current browsers turned off after the desktop's proxy",
         {Step::SystemOn, Step::CurrentOff},
         true,
         false,
         true},
        {"the desktop's proxy turned off again", {Step::SystemOn, Step::SystemOff}, false, false},
        {"https on, the desktop's proxy off", {Step::SystemOn, Step::HttpsOn, Step::SystemOff}, true, true},
    };
    for (const OptionsRow& row : rows) {
        SCOPED_TRACE(row.pszName);
        // A fresh object per row, with all three options off before the first step.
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
            case Step::SystemOn:
            case Step::SystemOff:
                options.SetSystemProxy(step == Step::SystemOn);
                break;
            }
        }
        EXPECT_EQ(options.CurrentBrowsers(), row.bCurrentBrowsers);
        EXPECT_EQ(options.FilterHttps(), row.bFilterHttps);
        EXPECT_EQ(options.SystemProxy(), row.bSystemProxy);
        // The mode must agree with the CurrentBrowsers getter, not only the getter itself.
        EXPECT_EQ(options.Mode().IsCurrentBrowsers(), row.bCurrentBrowsers);
    }
}

} // namespace
