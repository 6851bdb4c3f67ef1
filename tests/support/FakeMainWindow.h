#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/net/Socket.h"
#include "core/settings/Notifications.h"
#include "core/settings/ProxyContext.h"
#include "core/settings/WindowLink.h"

// A headless stand-in for the program's context and its main window: it holds the settings, records
// every notification in the order posted and keeps the books the real window keeps (connection count,
// request log). Accepted sockets go to OnAccepted when set (tests that serve requests start a client
// thread there), else they are kept for the test to inspect and close with the window.
class FakeMainWindow : public CProxyContext, public CWindowLink
{
public:
    struct Posted
    {
        UINT nMessage;
        WPARAM wParam;
    };

    explicit FakeMainWindow(CModePolicy mode = CModePolicy(), std::shared_ptr<CHttpsInterception> spHttps = nullptr,
                            TunnelLimits tunnelLimits = TunnelLimits())
        : CProxyContext(mode, tunnelLimits, std::move(spHttps))
    {
        SetWindow(this);
    }

    bool PostNotification(UINT nMessage, WPARAM wParam, NotificationPayload payload) override
    {
        std::function<void(COwnedSocket)> onAccepted;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_bAcceptPosts)
                return false;
            m_lstPosted.push_back({nMessage, wParam});
            switch (nMessage) {
            case WM_CONNECTION_COUNT:
                if (wParam != 0)
                    ++m_nConnections;
                else if (m_nConnections > 0)
                    --m_nConnections;
                if (wParam != 0)
                    ++m_nCountUps;
                else
                    ++m_nCountDowns;
                break;
            case WM_REQUEST_LOGGED:
                if (auto* pLogged = std::get_if<LoggedText>(&payload))
                    m_lstLog.push_back(std::move(pLogged->strText));
                break;
            case WM_LISTEN_FAILED:
                if (auto* pLogged = std::get_if<LoggedText>(&payload))
                    m_strListenFailure = std::move(pLogged->strText);
                break;
            case WM_CLIENT_ACCEPTED:
                if (auto* pAccepted = std::get_if<AcceptedSocket>(&payload)) {
                    if (m_onAccepted)
                        onAccepted = m_onAccepted;
                    else
                        m_lstAccepted.push_back(std::move(pAccepted->socket));
                }
                break;
            default:
                break;
            }
        }
        if (onAccepted)
            onAccepted(std::move(std::get<AcceptedSocket>(payload).socket));
        m_cv.notify_all();
        return true;
    }

    // Returns at once unless the test holds message boxes open (m_bHoldMessages), as a user who has
    // not clicked yet does; then it waits until ReleaseMessages, or at most a minute.
    void ShowMessageAndWait(const std::string& strText) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_lstMessages.push_back(strText);
        m_nMostMessagesOpen = std::max(m_nMostMessagesOpen, ++m_nMessagesOpen);
        m_cv.notify_all();
        m_cv.wait_for(lock, std::chrono::minutes(1), [this] { return !m_bHoldMessages; });
        --m_nMessagesOpen;
    }

    void ReleaseMessages()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bHoldMessages = false;
        }
        m_cv.notify_all();
    }

    // Waits until pred() holds (checked under the lock) or the timeout passes; returns pred().
    template <class Pred>
    bool WaitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, pred);
    }

    size_t CountPosted(UINT nMessage)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const Posted& p : m_lstPosted)
            n += p.nMessage == nMessage ? 1 : 0;
        return n;
    }

    // Guarded state; read it under WaitFor's predicate or after the threads are done.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Posted> m_lstPosted;
    std::vector<std::string> m_lstLog;      // newest last
    std::string m_strListenFailure;         // WM_LISTEN_FAILED's reason
    std::vector<std::string> m_lstMessages; // texts of message boxes shown
    bool m_bHoldMessages = false;           // message boxes stay open until ReleaseMessages
    unsigned m_nMessagesOpen = 0;
    unsigned m_nMostMessagesOpen = 0;        // the most message boxes open at one time
    std::vector<COwnedSocket> m_lstAccepted; // accepted sockets not handed to OnAccepted
    unsigned m_nConnections = 0;
    unsigned m_nCountUps = 0;
    unsigned m_nCountDowns = 0;
    bool m_bAcceptPosts = true;
    std::function<void(COwnedSocket)> m_onAccepted; // set before the listener starts
};
