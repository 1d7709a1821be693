#pragma once

//==============================================================================
/** One reading of the processor's published meter values, as the editor keeps it. */
struct MeterSnapshot
{
    float peak = 0.0f;
    float low = 0.0f;
    float mid = 0.0f;
    float high = 0.0f;
};
