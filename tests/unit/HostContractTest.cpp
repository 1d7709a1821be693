/*
 * Checks what the processor tells a host about itself and what loading a state does to its
 * analysis. The first test makes the processor through the plug-in's factory function and compares
 * its answers as text, so that one loop can name the question that failed. The second runs two
 * processors side by side on the same signal, loads a state into one of them, and expects both to
 * publish identical readings afterwards.
 */
#include "AnalysisHarness.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
    juce::String yesNo (bool answer)
    {
        return answer ? "yes" : "no";
    }

    // Describes the bus by its default layout and default enabling, so the answer does not depend
    // on a layout set later. A missing bus becomes the text "none", which fails the comparison
    // instead of being dereferenced.
    juce::String describeBus (const juce::AudioProcessor::Bus* bus)
    {
        if (bus == nullptr)
            return "none";

        return bus->getName() + ", " + bus->getDefaultLayout().getDescription()
            + (bus->isEnabledByDefault() ? ", enabled" : ", disabled");
    }
}

//==============================================================================
TEST (HostContractTest, FactoryMakesAProcessorWithTheMetersAnswers)
{
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    // The unique_ptr keeps ownership. The cast gives null if the factory made another type, so the
    // assertion has to come before the first use.
    auto* processor = dynamic_cast<TolvaringProcessor*> (created.get());
    ASSERT_NE (processor, nullptr);

    // Attempts to change the program must leave no trace.
    processor->setCurrentProgram (3);
    processor->changeProgramName (0, "Renamed");

    struct Answer
    {
        const char* question;
        juce::String given, expected;
    };

    // The answers are gathered here, after the calls that try to change the program, so the
    // program rows show whether those calls left anything behind.
    const Answer answers[] {
        { "getName", processor->getName(), "Tolvaring" },
        { "acceptsMidi", yesNo (processor->acceptsMidi()), "no" },
        { "producesMidi", yesNo (processor->producesMidi()), "no" },
        { "isMidiEffect", yesNo (processor->isMidiEffect()), "no" },
        { "getTailLengthSeconds", juce::String (processor->getTailLengthSeconds()), "0" },
        { "getLatencySamples", juce::String (processor->getLatencySamples()), "0" },
        { "parameters", juce::String (processor->getParameters().size()), "0" },
        { "supportsDoublePrecisionProcessing", yesNo (processor->supportsDoublePrecisionProcessing()), "no" },
        { "getNumPrograms", juce::String (processor->getNumPrograms()), "1" },
        { "getCurrentProgram", juce::String (processor->getCurrentProgram()), "0" },
        { "getProgramName (0)", processor->getProgramName (0), "" },
        { "getProgramName (1)", processor->getProgramName (1), "" },
        { "getProgramName (-1)", processor->getProgramName (-1), "" },
        { "hasEditor", yesNo (processor->hasEditor()), "yes" },
        { "input buses", juce::String (processor->getBusCount (true)), "1" },
        { "input bus", describeBus (processor->getBus (true, 0)), "Input, Stereo, enabled" },
        { "output buses", juce::String (processor->getBusCount (false)), "1" },
        { "output bus", describeBus (processor->getBus (false, 0)), "Output, Stereo, enabled" },
        { "input channels", juce::String (processor->getTotalNumInputChannels()), "2" },
        { "output channels", juce::String (processor->getTotalNumOutputChannels()), "2" },
    };

    for (const auto& answer : answers)
        EXPECT_EQ (answer.given, answer.expected) << answer.question;
}

// What a host sees of a foreign state (its parameters, its saved state, its
// audio) is tested through the built plug-in in tests/host/StateTest.cpp; the
// analysis running inside it can only be seen from here.
TEST (HostContractTest, SavesNothingAndLoadingAStateLeavesTheAnalysisAsItWas)
{
    const auto lead = harness::noise (0.5f, 1000, 61);
    const auto tail = harness::mix (harness::sine (700.0, 0.4f, 2048), harness::noise (0.1f, 2048, 62));

    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 generator (63);
    juce::MemoryBlock randomBytes (4096);

    for (size_t i = 0; i < randomBytes.getSize(); ++i)
        randomBytes[i] = static_cast<char> (generator());

    const juce::String xmlState ("<STATE><PARAM id=\"peak\" value=\"0.5\"/></STATE>");

    struct Case
    {
        const char* name;
        const void* data;
        int size;
    };

    // The two empty cases differ in their pointer: null in the first, valid in the second. The
    // pointers own nothing, so randomBytes and xmlState must outlive the loop.
    const Case cases[] {
        { "nothing", nullptr, 0 },
        { "an empty block", randomBytes.getData(), 0 },
        { "random bytes", randomBytes.getData(), static_cast<int> (randomBytes.getSize()) },
        { "a foreign XML state", xmlState.toRawUTF8(), static_cast<int> (xmlState.getNumBytesAsUTF8()) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A new pair for each case keeps a state loaded earlier from affecting the next
        // comparison.
        auto processor = harness::preparedProcessor();
        auto untouched = harness::preparedProcessor();
        harness::feed (*processor, lead);
        harness::feed (*untouched, lead);

        // This comparison covers only the readings already published. A change to the running sums
        // or filters would show up after more audio, which is why both processors are fed again
        // below.
        const auto published = harness::readPublished (*processor);
        processor->setStateInformation (c.data, c.size);
        EXPECT_TRUE (harness::identical (harness::readPublished (*processor), published));

        // The window in progress carries on as if nothing had been loaded.
        harness::feed (*processor, tail, 24);
        harness::feed (*untouched, tail, 24);
        EXPECT_TRUE (harness::identical (harness::readPublished (*processor), harness::readPublished (*untouched)));

        // The block already holds text, so finding exactly that text afterwards proves that saving
        // neither appended to the block nor cleared it.
        const juce::String prefix ("host data");
        juce::MemoryBlock saved (prefix.toRawUTF8(), prefix.getNumBytesAsUTF8());
        processor->getStateInformation (saved);
        EXPECT_EQ (saved.toString(), prefix);
    }
}
