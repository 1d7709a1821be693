/*
 * Checks what the plug-in saves, that a saved state restores the bypass switch, and that data it
 * never wrote leaves it as it was. The tests read and write the component's own bytes through
 * getComponentState() and setComponentState(), and splitSavedState() takes those bytes apart to
 * tell the plug-in's part from the section JUCE appends. The foreign-state suite feeds many blocks
 * to one instance and, after each, checks the parameter, the saved state and the audio.
 */
#include "GTestPrinters.h"
#include "HostedTolvaring.h"
#include "TestAudio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
    // JUCE's VST 3 client ends a component's state with a section of its own:
    // 8 zero bytes, its private data, that data's size as 8 bytes, then this tag.
    constexpr const char* privateDataTag = "JUCEPrivateData";
    // The size of both the zero bytes before the private data and the size field after it.
    constexpr size_t sizeFieldBytes = 8;

    struct SavedState
    {
        // Bytes in front of JUCE's section, or the whole state when no such section is found; the
        // tree is then invalid.
        size_t ownBytes = 0;
        juce::ValueTree privateData;
    };

    // Works backwards from the end, since the tag and the size sit there. With no bytes of the
    // plug-in's own and 20 bytes of private data, the state is 8 + 20 + 8 + 15 = 51 bytes: the
    // size field is at 28, the private data at 8, and ownBytes is 0.
    SavedState splitSavedState (const juce::MemoryBlock& state)
    {
        const auto tagLength = std::strlen (privateDataTag);
        const auto* bytes = static_cast<const char*> (state.getData());

        // A state shorter than 15 + 16 = 31 bytes can't hold a full section, and this is tested
        // before the tag so that the tag is never read from ahead of the block.
        if (state.getSize() < tagLength + 2 * sizeFieldBytes
            || juce::String (bytes + state.getSize() - tagLength, tagLength) != privateDataTag)
            return { state.getSize(), {} };

        const auto privateSizeAt = state.getSize() - tagLength - sizeFieldBytes;
        const auto privateSize = static_cast<size_t> (juce::ByteOrder::littleEndianInt64 (bytes + privateSizeAt));

        if (privateSize + 2 * sizeFieldBytes > privateSizeAt + sizeFieldBytes)
            return { state.getSize(), {} };

        const auto privateAt = privateSizeAt - privateSize;
        return { privateAt - sizeFieldBytes, juce::ValueTree::readFromData (bytes + privateAt, privateSize) };
    }

    juce::MemoryBlock randomBytes (int numBytes, juce::Random& random)
    {
        juce::MemoryBlock block (static_cast<size_t> (numBytes));
        random.fillBitsRandomly (block.getData(), block.getSize());
        return block;
    }

    // Well-formed data in the same binary XML container the host state uses, but with attributes
    // alone and no component element. Its "bypass" attribute is 1, so wrongly taking it over would
    // show in the parameter.
    juce::MemoryBlock anotherPluginsXmlState()
    {
        juce::XmlElement xml ("PARAMETERS");
        xml.setAttribute ("gain", 0.25);
        xml.setAttribute ("bypass", 1);

        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }

    // Switches bypass on rather than toggling it, so a second call changes nothing. The host must
    // be prepared for at least the default block size, because a block is processed here.
    void flipBypassSwitch (HostedTolvaring& host)
    {
        host.getInstance().getBypassParameter()->setValueNotifyingHost (1.0f);

        // The switch reaches the plug-in with the next block, as in a running host.
        juce::AudioBuffer<float> block (2, HostedTolvaring::defaultBlockSize);
        block.clear();
        host.process (block);
    }
}

//==============================================================================
TEST (StateTest, SavedStateHoldsOnlyTheBypassSwitch)
{
    HostedTolvaring host;
    host.prepare();

    // Off comes first, as the helper can only turn the switch on.
    for (const auto bypassed : { false, true })
    {
        if (bypassed)
            flipBypassSwitch (host);

        const auto saved = splitSavedState (host.getComponentState());
        SCOPED_TRACE (bypassed ? "bypassed" : "processing");

        EXPECT_EQ (saved.ownBytes, 0u);
        EXPECT_EQ (saved.privateData.getType().toString(), privateDataTag);
        ASSERT_EQ (saved.privateData.getNumProperties(), 1);
        EXPECT_EQ (static_cast<bool> (saved.privateData.getProperty ("Bypass")), bypassed);
    }
}

TEST (StateTest, ReloadingRestoresTheBypassSwitch)
{
    HostedTolvaring original;
    original.prepare();
    const auto processingState = original.getComponentState();
    flipBypassSwitch (original);
    const auto bypassedState = original.getComponentState();
    // If both states were equal, the reloads below would prove nothing.
    ASSERT_NE (processingState, bypassedState);

    // A fresh instance, so the first state can't be matched by what the original still remembers.
    HostedTolvaring reloaded;
    reloaded.prepare();

    // The order makes every load change the switch: 0 to 1, back to 0, then to 1 again.
    for (const auto* state : { &bypassedState, &processingState, &bypassedState })
    {
        const auto bypassed = state == &bypassedState;
        SCOPED_TRACE (bypassed ? "bypassed" : "processing");

        reloaded.setComponentState (*state);
        // No block runs between loading and reading back, so the state must take effect without
        // processing.
        EXPECT_EQ (reloaded.getInstance().getBypassParameter()->getValue(), bypassed ? 1.0f : 0.0f);
        EXPECT_EQ (reloaded.getComponentState(), *state);
    }
}

//==============================================================================
/** States the plug-in never wrote, as a host may hand it: from another plug-in,
    damaged on disk, or noise. */
struct ForeignState
{
    const char* name;
    // Takes the test's generator, so random states follow from its fixed seed.
    std::function<std::vector<juce::MemoryBlock> (juce::Random&)> make;

    friend void PrintTo (const ForeignState& state, std::ostream* os) { *os << state.name; }
};

class ForeignStateTest : public testing::TestWithParam<ForeignState>
{
};

TEST_P (ForeignStateTest, StateItDidNotWriteChangesNothing)
{
    HostedTolvaring host;
    host.prepare();

    // A reference to the live array, so the size read later is the current one and not that of a
    // copy.
    const auto& parameters = host.getInstance().getParameters();
    const auto parameterCountBefore = parameters.size();
    const auto stateBefore = host.getComponentState();

    juce::Random random (0x73746174);

    // A failed ASSERT leaves just this lambda; the loop goes on with the next state. The count is
    // asserted first because the lines after it dereference the first parameter.
    const auto expectNothingChanged = [&] {
        ASSERT_EQ (parameters.size(), parameterCountBefore);
        EXPECT_EQ (parameters.getFirst()->getName (128), "Bypass");
        EXPECT_EQ (parameters.getFirst()->getValue(), 0.0f);
        EXPECT_EQ (host.getComponentState(), stateBefore);

        // Audio also passes unchanged while bypassed, so this shows that the instance still runs;
        // the parameter check above is what notices a flipped switch.
        const auto input = TestAudio::makeRandom (2, HostedTolvaring::defaultBlockSize, random);
        auto buffer = input;
        host.process (buffer);
        EXPECT_TRUE (TestAudio::haveSameBits (input, 0, buffer, 0));
        EXPECT_TRUE (TestAudio::haveSameBits (input, 1, buffer, 1));
    };

    const auto states = GetParam().make (random);

    // The instance is not reset between states, so a failure may also stem from a state loaded
    // earlier in the case.
    for (size_t i = 0; i < states.size(); ++i)
    {
        SCOPED_TRACE ("state " + std::to_string (i) + " of " + std::to_string (states[i].getSize()) + " bytes");

        // Through the component, and as the host's own saved data.
        host.setComponentState (states[i]);
        expectNothingChanged();

        // Here the bytes replace the whole XML wrapper, so JUCE's hosting code has to cope with
        // them before the plug-in does.
        host.getInstance().setStateInformation (states[i].getData(), static_cast<int> (states[i].getSize()));
        expectNothingChanged();
    }
}

INSTANTIATE_TEST_SUITE_P (
    ,
    ForeignStateTest,
    testing::Values (
        ForeignState { "RandomStatesOfChosenSizes",
                       [] (juce::Random& random) {
                           std::vector<juce::MemoryBlock> states;

                           for (const auto size : { 1, 7, 23, 24, 1000, 65536 })
                               states.push_back (randomBytes (size, random));

                           return states;
                       } },
        ForeignState { "RandomStatesOfAnySize",
                       [] (juce::Random& random) {
                           constexpr int numStates = 200, largestState = 4096;
                           std::vector<juce::MemoryBlock> states;

                           // Sizes run from 0 to 4096, so an empty state can occur as well.
                           for (int i = 0; i < numStates; ++i)
                               states.push_back (randomBytes (random.nextInt (largestState + 1), random));

                           return states;
                       } },
        ForeignState { "AnotherPluginsState",
                       [] (juce::Random&) { return std::vector<juce::MemoryBlock> { anotherPluginsXmlState() }; } },
        ForeignState { "TruncatedPrivateSection",
                       [] (juce::Random&) {
                           // The 15 bytes of the tag without a terminating null: the ending looks
                           // right, but no size field or data precedes it.
                           return std::vector<juce::MemoryBlock> { { privateDataTag, std::strlen (privateDataTag) } };
                       } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
