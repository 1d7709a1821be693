#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

//==============================================================================
/** A window size that parameterised editor tests run at, named in their output. */
struct EditorSize
{
    int width, height;
};

inline void PrintTo (const EditorSize& size, std::ostream* os)
{
    *os << size.width << " x " << size.height;
}

inline std::string sizeName (const testing::TestParamInfo<EditorSize>& info)
{
    return std::to_string (info.param.width) + "x" + std::to_string (info.param.height);
}
