#pragma once

#include <vector>

#include "core/settings/ProxyContext.h"

// A context for one run of the program, as main makes it: never freed, since the listener and client
// threads of the run keep using it after the window has gone. Kept reachable to the end, so that leak
// checkers see it held.
inline CProxyContext& ProgramContext(CModePolicy mode = CModePolicy())
{
    static auto* s_pContexts = new std::vector<CProxyContext*>;
    s_pContexts->push_back(new CProxyContext(mode));
    return *s_pContexts->back();
}
