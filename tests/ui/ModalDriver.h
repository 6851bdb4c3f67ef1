#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// Drives modal windows from inside their own event loops, so tests run real modal code without ever
// blocking: OnModal<T>(act) acts on the next modal window of type T once it runs. A window that does
// not open within nTimeoutMs fails the test instead of waiting (the action is then not run); a window
// the action leaves open is rejected.

namespace modal_driver_detail {
constexpr int POLL_MS = 10;
constexpr int WAIT_MS = 10000; // how long a modal window may take to open
} // namespace modal_driver_detail

template <class T>
void OnModal(std::function<void(T*)> fnAct, int nTimeoutMs = modal_driver_detail::WAIT_MS)
{
    auto* pTimer = new QTimer;
    auto spPolls = std::make_shared<int>(0);
    const int nMaxPolls = nTimeoutMs / modal_driver_detail::POLL_MS;
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, spPolls, nMaxPolls, fnAct] {
        if (T* pWindow = qobject_cast<T*>(QApplication::activeModalWidget())) {
            pTimer->stop();
            pTimer->deleteLater();
            fnAct(pWindow);
            if (pWindow->isVisible() && QApplication::activeModalWidget() == pWindow)
                pWindow->reject();
        } else if (++*spPolls > nMaxPolls) {
            pTimer->stop();
            pTimer->deleteLater();
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " opened";
        }
    });
    pTimer->start(modal_driver_detail::POLL_MS);
}
