#pragma once

#include <gtest/gtest.h>

#include <cmath>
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

//==============================================================================
/** A window size and the content scale a host paints it at, as one case of a table. */
struct ScaledEditorSize
{
    EditorSize size;
    float scale;
};

inline void PrintTo (const ScaledEditorSize& scaled, std::ostream* os)
{
    *os << scaled.size.width << " x " << scaled.size.height << " at " << scaled.scale;
}

inline std::string scaledSizeName (const testing::TestParamInfo<ScaledEditorSize>& info)
{
    // Test names take letters, digits and underscores only: 1.25 is written 1_25.
    auto scale = std::to_string (std::lround (info.param.scale * 100.0f));
    scale.insert (scale.size() - 2, "_");
    return std::to_string (info.param.size.width) + "x" + std::to_string (info.param.size.height) + "_at_" + scale;
}
