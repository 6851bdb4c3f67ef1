#pragma once

#include "strings/StringIds.h"

// Resource identifiers of the whole program: dialogs, controls, strings, menu commands and the icon.
// Plain integers. The string ids live with the string table, which the core links without the user
// interface. Control ids are unique within their dialog only.

// Dialogs
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_MAIN = 102;
constexpr int IDD_START = 129;
constexpr int IDD_SETTINGS = 131;
constexpr int IDD_ADD_HOST = 133;
constexpr int IDD_ADD_TAG = 134;

// Icon
constexpr int IDR_MAINFRAME = 128;

// Menu commands
constexpr unsigned IDM_ABOUTBOX = 0x0010;
constexpr unsigned IDM_SYSTEM_PROXY = 0x0020; // the browsers' modes only: the desktop's proxy settings

// Strings: strings/StringIds.h

// Common buttons
constexpr int IDC_STATIC = -1;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Main window
constexpr int IDC_ACTIVE_CONNECTIONS = 1000;
constexpr int IDC_REQUEST_LIST = 1001;
constexpr int IDC_CLEAR = 1008;
constexpr int IDC_SETTINGS = 1009;

// Start dialog
constexpr int IDC_LISTEN_PORT = 1002;
constexpr int IDC_PROXY_PORT = 1003;
constexpr int IDC_BEHIND_PROXY = 1004;
constexpr int IDC_LOCALHOST = 1005;
constexpr int IDC_PROXY_IP1 = 1006;
constexpr int IDC_PROXY_IP2 = 1007;
constexpr int IDC_PROXY_IP3 = 1008;
constexpr int IDC_PROXY_IP4 = 1009;

// Settings dialog
constexpr int IDC_SETTINGS_TAB = 1011;
constexpr int IDC_APPLY = 1016;
constexpr int IDC_HOST_LIST = 1021;
constexpr int IDC_HOSTS_GROUP = 1022;
constexpr int IDC_ADD_HOST = 1023;
constexpr int IDC_REMOVE_HOST = 1024;
constexpr int IDC_CLEAR_HOSTS = 1025;
constexpr int IDC_ADD_TAG = 1026;
constexpr int IDC_REMOVE_TAG = 1027;
constexpr int IDC_CLEAR_TAGS = 1028;
constexpr int IDC_TEXT_ONLY = 1031;
constexpr int IDC_TAGS_GROUP = 1034;
constexpr int IDC_CONFIG_GROUP = 1035;
constexpr int IDC_LOAD = 1036;
constexpr int IDC_SAVE = 1037;
constexpr int IDC_CURRENT_FILE = 1038;
constexpr int IDC_CURRENT_FILE_GROUP = 1039;
constexpr int IDC_TAG_LIST = 1041;
// Settings, browsers' modes only
constexpr int IDC_LOAD_AT_START = 1050;
constexpr int IDC_TEXT_ONLY_NOTE = 1051;
constexpr int IDC_PASS_LIST = 1052;
constexpr int IDC_PASS_GROUP = 1053;
constexpr int IDC_ADD_PASS = 1054;
constexpr int IDC_REMOVE_PASS = 1055;
constexpr int IDC_PASS_NOTE = 1056;

// Add Host dialog
constexpr int IDC_HOST_ADDRESS = 1026;

// Add HTML Tag dialog
constexpr int IDC_TAG_NAME = 1040;
constexpr int IDC_TAG_PARAM = 1041;
constexpr int IDC_TAG_HOST = 1042;
