/*
 * Turns the quit signals into calls on the Qt event loop: the handler writes the signal number as
 * one byte into a non-blocking pipe, and a socket notifier on its read end passes that byte to the
 * callback. A constructor that finds the write end already open installs nothing. The destructor
 * restores default handling before closing both ends.
 */
#include "ui/SignalQuit.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int QUIT_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
int g_fdSignalWrite = -1;

void OnSignal(int nSignal)
{
    // The write may change errno under the interrupted code, so it is restored afterwards.
    const int nSavedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(nSignal);
    // A full pipe drops the byte: signals already waiting there end the program all the same.
    ssize_t nIgnored = write(g_fdSignalWrite, &byte, 1);
    (void)nIgnored;
    errno = nSavedErrno;
}

} // namespace

CSignalQuit::CSignalQuit(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal))
{
    int fds[2];
    if (g_fdSignalWrite >= 0 || pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_fdSignalWrite = fds[1];
    m_pNotifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, [this] { OnReadable(); });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    // Interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int nSignal : QUIT_SIGNALS)
        sigaction(nSignal, &action, nullptr);
}

CSignalQuit::~CSignalQuit()
{
    if (m_pNotifier == nullptr)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int nSignal : QUIT_SIGNALS)
        sigaction(nSignal, &action, nullptr);
    close(static_cast<int>(m_pNotifier->socket()));
    close(g_fdSignalWrite);
    g_fdSignalWrite = -1;
}

void CSignalQuit::OnReadable()
{
    unsigned char byte = 0;
    // Reads one byte per activation.
    if (read(static_cast<int>(m_pNotifier->socket()), &byte, 1) == 1)
        m_onSignal(byte);
}
