#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

//==============================================================================
/**
    Plays one fuzz input through a fresh TolvaringProcessor, as a host would
    drive it, and checks the processor after every block.

    The input is read byte by byte; once it runs out every further byte reads
    as 0, so any input, even an empty one, is a valid session.

        sample rate     one byte choosing from a table of rates (common ones,
                        rates at and below the corners' Nyquist limits, zero,
                        negative, NaN, infinities, huge); past the table's end,
                        the next 8 bytes are the rate's raw bit pattern
        block size      two bytes, the largest block the host announces
        input bus       one byte, 0 to 8 channels (0 disables the bus)
        output bus      one byte, 0 to 8 channels
        buffer          one byte, 0 to 8 channels in every block
        then commands until the input runs out, one byte each:
          process       two bytes of block length (0 to 8192), then a signal:
                        one byte for its kind (raw float bit patterns from the
                        input, noise, a constant special value, a sine, noise
                        with special values scattered in) and its parameters
          prepare       a new sample rate and block size, as above
          relayout      releaseResources, new input and output buses, prepare
          rechannel     a new buffer channel count

    After every block the output must equal the input bit for bit, and the
    published meter values must be finite, the peak within 0..1, each share
    within 0..1 and the shares adding up to 1, or, after a window whose bands
    held almost nothing, to less than the silence threshold. Before the first
    window closes the published values must still be the initial ones.

    Returns an empty string when everything held, otherwise what broke first.
*/
std::string playFuzzInput (const std::uint8_t* data, std::size_t size);
