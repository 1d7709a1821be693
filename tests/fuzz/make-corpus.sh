#!/usr/bin/env bash
# Writes the fuzz target's seed corpus: a handful of small sessions that reach
# every command and signal kind, so the fuzzer starts from the interesting
# corners instead of finding each byte by chance. The byte format is described
# in ProcessorFuzzing.h; the numbers below index its tables.
set -euo pipefail
cd "$(dirname "$0")/corpus"

seed()
{
    local name=$1 IFS=
    shift
    printf "$*" > "$name"
}

# Header: rate, largest block (2 bytes), input bus, output bus, buffer channels.
# Commands: \x00 play (length, signal), \x05 prepare (rate, block),
#           \x06 relayout (input, output), \x07 rechannel (buffer channels).
# Signals:  \x00 raw floats (count - 1, 4 bytes each), \x01 noise (seed, gain,
#           spacing, special), \x02 constant (special, negated channels),
#           \x03 sine (speed, gain), \x04 noise with specials (as noise).

# Stereo noise at 48 kHz in blocks of 512, 100 and 1024.
seed stereo-noise \
    '\x00' '\x02\x00' '\x02\x02\x02' \
    '\x00\x02\x00' '\x01\x12\x34\x00\x00\x00' \
    '\x00\x00\x64' '\x01\x56\x78\x01\x00\x00' \
    '\x00\x04\x00' '\x01\x9a\xbc\x02\x00\x00'

# NaN and infinities scattered in noise, then whole blocks of them, then
# clean noise, which must be measured normally again.
seed non-finite-samples \
    '\x00' '\x02\x00' '\x02\x02\x02' \
    '\x00\x01\x00' '\x04\x00\x01\x00\x10\x00' \
    '\x00\x01\x00' '\x02\x00\x00' \
    '\x00\x01\x00' '\x02\x02\x02' \
    '\x00\x01\x00' '\x02\x03\x00' \
    '\x00\x04\x00' '\x01\x00\x02\x00\x00\x00'

# Every kind of unusable sample rate, with noise after each.
seed unusable-sample-rates \
    '\x0f' '\x01\x00' '\x02\x02\x02' \
    '\x00\x02\x00' '\x01\x00\x01\x00\x00\x00' \
    '\x05\x12\x01\x00' '\x00\x02\x00' '\x01\x00\x02\x00\x00\x00' \
    '\x05\x11\x01\x00' '\x00\x02\x00' '\x01\x00\x03\x00\x00\x00' \
    '\x05\x13\x01\x00' '\x00\x02\x00' '\x01\x00\x04\x00\x00\x00' \
    '\x05\x15\x01\x00' '\x00\x02\x00' '\x01\x00\x05\x00\x00\x00' \
    '\x05\x09\x01\x00' '\x00\x02\x00' '\x01\x00\x06\x00\x00\x00' \
    '\x05\x0d\x01\x00' '\x00\x02\x00' '\x01\x00\x07\x00\x00\x00' \
    '\x05\xff\x00\x00\x00\x00\x00\x00\xf0\x7f\x01\x00' '\x00\x02\x00' '\x01\x00\x08\x00\x00\x00'

# Mono in, stereo out; no input bus; eight channels; a buffer without channels.
seed channel-layouts \
    '\x00' '\x02\x00' '\x01\x02\x02' \
    '\x00\x02\x00' '\x03\x10\x00' \
    '\x06\x00\x02' '\x00\x02\x00' '\x03\x10\x00' \
    '\x06\x08\x08' '\x07\x08' '\x00\x02\x00' '\x01\x11\x11\x00\x00\x00' \
    '\x07\x00' '\x00\x02\x00' '\x03\x10\x00' \
    '\x06\x02\x00' '\x07\x01' '\x00\x02\x00' '\x03\x10\x00'

# Block lengths around the window: none, one, 255, 256, 257, the largest.
seed block-lengths \
    '\x00' '\x00\x40' '\x02\x02\x02' \
    '\x00\x00\x00' '\x03\x20\x00' \
    '\x00\x00\x01' '\x03\x20\x00' \
    '\x00\x00\xff' '\x03\x20\x00' \
    '\x00\x01\x00' '\x03\x20\x00' \
    '\x00\x01\x01' '\x03\x20\x00' \
    '\x00\x20\x00' '\x03\x20\x00'

# Subnormal, largest and negative-largest floats as raw bit patterns, then a
# sine too quiet to measure and noise as loud as a float gets.
seed extreme-magnitudes \
    '\x00' '\x02\x00' '\x02\x02\x02' \
    '\x00\x02\x00' '\x00\x03' '\x01\x00\x00\x00' '\xff\xff\x7f\x00' '\xff\xff\x7f\x7f' '\xff\xff\x7f\xff' \
    '\x00\x02\x00' '\x03\x40\x07' \
    '\x00\x02\x00' '\x01\x77\x77\x0a\x00\x00' \
    '\x00\x02\x00' '\x03\x40\x09'

# Silence, then channels that cancel in the mono sum (left 1, right -1).
seed silence-and-cancelling-channels \
    '\x00' '\x02\x00' '\x02\x02\x02' \
    '\x00\x02\x00' '\x02\x0a\x00' \
    '\x00\x02\x00' '\x02\x0c\x02'
