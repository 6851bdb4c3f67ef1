#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

// Acts on a modal dialog of type T once it is the active modal window: polls from the event loop that
// the dialog's own modal run drives, and gives up after nTimeoutMs (the action is then not run, and the
// caller's checks fail instead of the test hanging). The caller must not be blocked otherwise.
template <class T>
void WhenModal(std::function<void(T*)> action, int nTimeoutMs = 10000)
{
    auto* pTimer = new QTimer;
    auto* pClock = new QElapsedTimer;
    pClock->start();
    pTimer->setInterval(5);
    QObject::connect(pTimer, &QTimer::timeout, [pTimer, pClock, action, nTimeoutMs] {
        T* pModal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (pModal == nullptr && pClock->elapsed() < nTimeoutMs)
            return;
        pTimer->stop();
        pTimer->deleteLater();
        delete pClock;
        if (pModal != nullptr)
            action(pModal);
    });
    pTimer->start();
}
