#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/tls/PassThrough.h"
#include "core/tls/TrustStore.h"

class CHttpsInterception;

// What --filter-https makes before the listener starts; the program and the headless driver share it.
struct HttpsStart
{
    std::shared_ptr<CHttpsInterception> spHttps; // null when the start is refused
    std::string strError;                        // one line saying why, when refused
    std::vector<std::string> lstWarnings;        // lines for standard error; the start goes on
};

// Loads the local authority from DefaultCaFolder, making it on first use; adds the pass-through file's
// entries (DefaultPassThroughFile) to passThrough, which holds the command line's; makes the
// interception. A missing file is no fault; one that cannot be read, or lines that hold no host, make a
// warning and are left out. A refused authority or a failed TLS set-up refuse the start.
HttpsStart StartHttpsFiltering(const UserFolders& folders, CPassThroughList passThrough);
