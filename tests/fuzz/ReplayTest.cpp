// Replays the saved fuzz inputs in the ordinary test suite: the seed corpus, and
// every input that once broke the processor (tests/fuzz/regressions), through
// the same checks the fuzz target makes.

#include "ProcessorFuzzing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
    namespace fs = std::filesystem;

    // TOLVARING_FUZZ_DIR has to be defined by the build. The folder names also become the prefixes
    // of the test names, and the corpus test below looks for "corpus".
    const fs::path savedInputFolders[] { fs::path (TOLVARING_FUZZ_DIR) / "corpus",
                                         fs::path (TOLVARING_FUZZ_DIR) / "regressions" };

    // Looks only at the top level of each folder and skips hidden files. A missing folder adds
    // nothing and raises no error.
    std::vector<fs::path> findSavedInputs()
    {
        std::vector<fs::path> files;

        // Git keeps no empty folder, so regressions/ exists from its first input on.
        for (const auto& folder : savedInputFolders)
            if (fs::is_directory (folder))
                for (const auto& entry : fs::directory_iterator (folder))
                    if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                        files.push_back (entry.path());

        // Directory iteration has no specified order; sorting keeps the order of the tests stable.
        std::sort (files.begin(), files.end());
        return files;
    }

    std::vector<std::uint8_t> readBytes (const fs::path& file)
    {
        // Binary mode keeps line-ending translation from altering the input. A file that cannot be
        // opened gives an empty vector.
        std::ifstream stream (file, std::ios::binary);
        return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
    }

    // GoogleTest wants unique names of letters, digits and underscores. A file
    // corpus/long-sine.bin becomes corpus_long_sine_bin, so files in one folder must differ in
    // more than punctuation.
    std::string testNameFor (const testing::TestParamInfo<fs::path>& info)
    {
        auto name = info.param.parent_path().filename().string() + "_" + info.param.filename().string();
        // The cast matters because isalnum is undefined for negative char values.
        const auto isNotAlphanumeric = [] (char c) { return ! std::isalnum (static_cast<unsigned char> (c)); };
        std::replace_if (name.begin(), name.end(), isNotAlphanumeric, '_');
        return name;
    }
}

//==============================================================================
class SavedFuzzInputTest : public testing::TestWithParam<fs::path>
{
};

TEST_P (SavedFuzzInputTest, PassesAudioUntouchedAndPublishesValuesInRange)
{
    const auto bytes = readBytes (GetParam());
    // An empty input would pass without playing a block, so an unreadable file has to fail here.
    ASSERT_FALSE (bytes.empty()) << GetParam() << " could not be read";

    EXPECT_EQ (playFuzzInput (bytes.data(), bytes.size()), "");
}

INSTANTIATE_TEST_SUITE_P (Replay, SavedFuzzInputTest, testing::ValuesIn (findSavedInputs()), testNameFor);

// Catches a wrong or missing corpus folder, which findSavedInputs passes over silently.
// Regressions do not count towards the five.
TEST (SavedFuzzInputs, IncludeTheSeedCorpus)
{
    const auto inputs = findSavedInputs();
    const auto numSeeds = std::count_if (inputs.begin(), inputs.end(),
                                         [] (const fs::path& file) { return file.parent_path().filename() == "corpus"; });
    EXPECT_GE (numSeeds, 5);
}
