#pragma once

// A port on 127.0.0.1 that was free a moment ago (0 when none could be had). Another process may take
// it before it is used; whoever listens on it retries with another port when its start fails. Prefer
// CHeldPort wherever the test decides what happens on the port.
unsigned short FindFreePort();

// A port on 127.0.0.1 that the kernel chose and that stays bound, never listening, for the holder's
// lifetime, so no other process can take it meanwhile.
//   Closed:    nothing will ever listen there; a connection is refused.
//   ForListen: the proxy's own listener may still take it (it and the holder both allow address reuse,
//              and the holder does not listen); other programs that bind without reuse cannot.
class CHeldPort
{
public:
    enum class Use
    {
        Closed,
        ForListen,
    };
    explicit CHeldPort(Use use);
    ~CHeldPort();
    CHeldPort(const CHeldPort&) = delete;
    CHeldPort& operator=(const CHeldPort&) = delete;

    // 0 when no port could be had.
    unsigned short Port() const { return m_nPort; }

private:
    int m_s = -1;
    unsigned short m_nPort = 0;
};
