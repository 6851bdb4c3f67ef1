#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP turned into a call on the user-interface thread: the handler only writes
// the signal's number into a pipe (the one thing a handler may safely do here), and the thread's event
// loop reads it and calls onSignal, which may then do anything a quit does, such as putting the
// desktop's proxy settings back. It works in every event loop, a modal box's included. One per process.
class CSignalQuit : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; false from Installed() when the pipe or a handler could not be set up, and
    // the signals then keep their default action (the process ends at once).
    explicit CSignalQuit(std::function<void(int)> onSignal);
    ~CSignalQuit() override;
    bool Installed() const { return m_pNotifier != nullptr; }

private:
    void OnReadable();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_pNotifier = nullptr;
};
