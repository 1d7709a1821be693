#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <ostream>

// How GoogleTest shows JUCE values in its failure messages; found by
// argument-dependent lookup, so they live in JUCE's namespace.
namespace juce
{
    inline void PrintTo (const StringArray& strings, std::ostream* os)
    {
        *os << "{ \"" << strings.joinIntoString ("\", \"") << "\" }";
    }

    inline void PrintTo (const MemoryBlock& block, std::ostream* os)
    {
        constexpr int bytesShown = 64;
        *os << block.getSize() << " bytes: "
            << String::toHexString (block.getData(), jmin (bytesShown, static_cast<int> (block.getSize())))
            << (block.getSize() > static_cast<size_t> (bytesShown) ? " ..." : "");
    }

    inline void PrintTo (const AudioChannelSet& channels, std::ostream* os)
    {
        *os << channels.getDescription();
    }

    inline void PrintTo (const Colour& colour, std::ostream* os)
    {
        *os << "0x" << colour.toDisplayString (true);
    }
}
