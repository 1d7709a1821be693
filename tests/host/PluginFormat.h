#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

/** The formats the plug-in is built in. Tests that a host of either format must
    pass take one as their parameter, so each has a column per format. */
enum class PluginFormat
{
    vst3,
    lv2
};

inline const char* nameOf (PluginFormat format)
{
    return format == PluginFormat::vst3 ? "VST3" : "LV2";
}

inline void PrintTo (PluginFormat format, std::ostream* os)
{
    *os << nameOf (format);
}

/** Every format, for INSTANTIATE_TEST_SUITE_P. */
inline auto allPluginFormats()
{
    return testing::Values (PluginFormat::vst3, PluginFormat::lv2);
}

/** Names each case of a suite by its format alone. */
inline std::string formatName (const testing::TestParamInfo<PluginFormat>& info)
{
    return nameOf (info.param);
}
