#pragma once

// The handful of fixed-width names the proxy core speaks in. Truth values are 32-bit 0/1 integers so
// that they can travel in the configuration file and in notifications unchanged.
#include <cstdint>

using BOOL = std::int32_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
