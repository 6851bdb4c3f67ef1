#pragma once

// Ids of the string table's entries: the About item's text and the error pages sent to browsers.
constexpr int IDS_ABOUTBOX = 101;
constexpr int IDS_ERR_INVALID_ADDRESS = 103;
constexpr int IDS_ERR_FORBIDDEN = 104;
constexpr int IDS_ERR_CONNECT = 106;
constexpr int IDS_ERR_BAD_COMMAND = 108;
constexpr int IDS_ERR_PROTOCOL = 109;
constexpr int IDS_ERR_INVALID_PROXY = 111;
constexpr int IDS_ERR_UNAVAILABLE = 112;
