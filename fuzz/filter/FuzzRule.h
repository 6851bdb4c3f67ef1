#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

// A tag rule taken from the fuzz input: its strings from the front of the data, the choice of
// parameter and prefix from the back. Any bytes, blanks and quotes included, and empty parts: the
// filter has to cope with every rule a configuration file can hold and more.
struct FuzzRule
{
    static constexpr size_t MAX_PART_BYTES = 16;

    std::string strTag;
    std::optional<std::string> param;
    std::optional<std::string> prefix;

    static FuzzRule Consume(FuzzedDataProvider& data)
    {
        FuzzRule rule;
        const bool bParam = data.ConsumeBool();
        const bool bPrefix = data.ConsumeBool();
        rule.strTag = data.ConsumeRandomLengthString(MAX_PART_BYTES);
        if (bParam)
            rule.param = data.ConsumeRandomLengthString(MAX_PART_BYTES);
        if (bPrefix)
            rule.prefix = data.ConsumeRandomLengthString(MAX_PART_BYTES);
        return rule;
    }

    std::optional<std::string_view> Param() const
    {
        return param ? std::optional<std::string_view>(*param) : std::nullopt;
    }
    std::optional<std::string_view> Prefix() const
    {
        return prefix ? std::optional<std::string_view>(*prefix) : std::nullopt;
    }
};

// A broken property is a finding: report it and abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);                          \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)
