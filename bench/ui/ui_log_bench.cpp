// How fast the main window takes WM_REQUEST_LOGGED notifications, with a log of 10 entries and of a
// million. The window is shown (offscreen unless QT_QPA_PLATFORM says otherwise), so the figures include
// the drawing of the log and the measuring of each URL for the horizontal extent.
//
// Rates are per second of wall-clock time.
//
//   Burst:      a network thread posts 10,000 URLs as fast as it can; the time runs until the window
//               has put the last one in its log. Redrawing is shared by the URLs handled together.
//   OneByOne:   one URL at a time, each handled and drawn before the next is posted: the cost of one
//               insertion at the top. It must not depend on the log's length.
#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstring>
#include <string>
#include <thread>

#include "core/settings/Notifications.h"
#include "ui/MainDlg.h"
#include "ui/RequestLogModel.h"

namespace {

constexpr int BURST_NOTIFICATIONS = 10000;
constexpr int HOSTS = 50;

std::string MakeUrl(int n)
{
    // Varied lengths, as pages pull resources from a few dozen hosts.
    return "http://host" + std::to_string(n % HOSTS) + ".example.com/assets/" + std::to_string(n) +
           (n % 3 == 0 ? "/a/longer/path/to/some/resource.png" : "/page.html");
}

CMainDlg& Window()
{
    static CMainDlg* s_pDlg = [] {
        auto* pDlg = new CMainDlg;
        pDlg->UpdateData(FALSE);
        pDlg->show();
        QApplication::processEvents();
        return pDlg;
    }();
    return *s_pDlg;
}

// Brings the log back to nEntries once runs have grown it by more than a tenth (or a thousand).
void KeepLogSize(CMainDlg& dlg, int nEntries)
{
    CRequestLogModel& log = dlg.RequestLog();
    if (log.rowCount() >= nEntries && log.rowCount() <= nEntries + std::max(nEntries / 10, 1000))
        return;
    dlg.OnClear();
    for (int i = 0; i < nEntries; ++i)
        log.InsertAtTop(QString::fromStdString(MakeUrl(i)));
    QApplication::processEvents();
}

void Burst(benchmark::State& state)
{
    CMainDlg& dlg = Window();
    const int nEntries = static_cast<int>(state.range(0));
    int nNext = 0;
    for (auto _ : state) {
        state.PauseTiming();
        KeepLogSize(dlg, nEntries);
        state.ResumeTiming();
        const int nTarget = dlg.RequestLog().rowCount() + BURST_NOTIFICATIONS;
        std::thread poster([&dlg, nFirst = nNext] {
            for (int i = 0; i < BURST_NOTIFICATIONS; ++i)
                dlg.PostNotification(WM_REQUEST_LOGGED, 0, LoggedText{MakeUrl(nFirst + i)});
        });
        while (dlg.RequestLog().rowCount() < nTarget)
            QApplication::processEvents(QEventLoop::AllEvents);
        poster.join();
        nNext += BURST_NOTIFICATIONS;
    }
    state.SetItemsProcessed(state.iterations() * BURST_NOTIFICATIONS);
    state.counters["entries_before"] = nEntries;
}

void OneByOne(benchmark::State& state)
{
    CMainDlg& dlg = Window();
    const int nEntries = static_cast<int>(state.range(0));
    KeepLogSize(dlg, nEntries);
    int n = 0;
    for (auto _ : state) {
        if ((n & 1023) == 1023) {
            state.PauseTiming();
            KeepLogSize(dlg, nEntries);
            state.ResumeTiming();
        }
        const int nTarget = dlg.RequestLog().rowCount() + 1;
        dlg.PostNotification(WM_REQUEST_LOGGED, 0, LoggedText{MakeUrl(n++)});
        while (dlg.RequestLog().rowCount() < nTarget)
            QApplication::processEvents(QEventLoop::AllEvents);
        // The drawing that the insertion asked for, before the next one.
        QApplication::processEvents(QEventLoop::AllEvents);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["entries_before"] = nEntries;
}

BENCHMARK(Burst)->Arg(10)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OneByOne)->Arg(10)->Arg(1000000)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
