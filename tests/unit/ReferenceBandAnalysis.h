#pragma once

#include "MeterSnapshot.h"

#include <vector>

//==============================================================================
/**
    A second, deliberately plain account of the band analysis, written from the
    published formulas rather than from the plug-in's code, against which the
    processor's readings are compared.

    It keeps the textbook behaviour on purpose: no clearing of tiny filter
    states and no special treatment of NaN or infinity, so that a test can show
    how far the processor's guards move the readings (they must not, on finite
    signal).
*/
class ReferenceBandAnalysis
{
public:
    explicit ReferenceBandAnalysis (double sampleRate);

    /** Analyses a mono signal from rest and returns the reading published at
        the close of every complete window, in order. */
    std::vector<MeterSnapshot> analyse (const std::vector<float>& mono);

private:
    /** Normalised coefficients of one section (a0 = 1). */
    struct Coefficients
    {
        double b0, b1, b2, a1, a2;
    };

    /** The cookbook designs, with the analysis' 2*pi*fc products and its 1.414
        quality divisor. */
    static Coefficients lowPassFor (double sampleRate);
    static Coefficients highPassFor (double sampleRate);

    struct Section
    {
        Coefficients c;
        double z1 = 0.0, z2 = 0.0;

        double run (double x);
    };

    Section lowPass, highPass;
};
