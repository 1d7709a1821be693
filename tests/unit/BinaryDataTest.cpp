/*
 * Checks the embedded logo and the two generated lookups that find it. The data lookup is tested
 * against the file on disk and with a second name of equal hash, which it accepts. The lookup of
 * the original filename gets the same second name and must reject it, because it goes by the text.
 */
#include <BinaryData.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    // The generated lookup compares 31-multiplier hashes of the name, not the
    // name itself. Raising one character by one and lowering the next by 31
    // keeps that hash, so this name finds the logo as well.
    constexpr const char* nameSharingTheLogosHash = "logo_tWg";

    // Has to follow the generated lookup step by step. Unsigned overflow wraps as intended, and
    // the cast to signed char gives the same result where plain char is unsigned. The name must
    // not be null, and an empty one hashes to 0.
    juce::uint32 resourceNameHash (const char* name)
    {
        juce::uint32 hash = 0;

        for (; *name != 0; ++name)
            hash = 31u * hash + static_cast<juce::uint32> (static_cast<signed char> (*name));

        return hash;
    }
}

//==============================================================================
TEST (BinaryDataTest, LogoIsTheResourceFileAndParsesAsSvg)
{
    // A start value of -1 shows whether the lookup wrote the size.
    int size = -1;
    const auto* logo = BinaryData::getNamedResource ("logo_svg", size);

    ASSERT_NE (logo, nullptr);
    EXPECT_EQ (logo, BinaryData::logo_svg);
    ASSERT_EQ (size, BinaryData::logo_svgSize);

    juce::MemoryBlock onDisk;
    ASSERT_TRUE (juce::File (TOLVARING_LOGO_FILE).loadFileAsData (onDisk));
    // The sizes must match first, or memcmp could read past the end of the embedded data.
    ASSERT_EQ (onDisk.getSize(), static_cast<size_t> (size));
    EXPECT_EQ (std::memcmp (onDisk.getData(), logo, onDisk.getSize()), 0);

    const auto document = juce::XmlDocument::parse (juce::String::fromUTF8 (logo, size));
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getTagName(), "svg");
}

TEST (BinaryDataTest, LookupAnswersByNameHash)
{
    // The letters s and v add 31 * 115 + 118 = 3683 at their place, and t and W add 31 * 116 + 87
    // = 3683 too. The cases below rely on this collision.
    ASSERT_EQ (resourceNameHash (nameSharingTheLogosHash), 0x78DEE5D0u);
    ASSERT_EQ (resourceNameHash ("logo_svg"), 0x78DEE5D0u);

    struct Case
    {
        const char* name;
        bool findsLogo;
    };

    const Case cases[] {
        { "logo_svg", true },
        { nameSharingTheLogosHash, true },
        { nullptr, false },
        { "", false },
        { "logo.svg", false },
        { "Logo_svg", false },
        { "logo_svg ", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name == nullptr ? "null" : c.name);

        int size = -1;
        const auto* found = BinaryData::getNamedResource (c.name, size);

        // This compares addresses, not text, so a hit must return the embedded array itself. A
        // miss also has to set the size to 0.
        EXPECT_EQ (found, c.findsLogo ? BinaryData::logo_svg : nullptr);
        EXPECT_EQ (size, c.findsLogo ? BinaryData::logo_svgSize : 0);
    }
}

TEST (BinaryDataTest, OriginalFilenameNeedsTheExactName)
{
    // The size is asserted first because element 0 of both arrays is read next.
    ASSERT_EQ (BinaryData::namedResourceListSize, 1);
    EXPECT_STREQ (BinaryData::namedResourceList[0], "logo_svg");
    EXPECT_STREQ (BinaryData::originalFilenames[0], "logo.svg");

    struct Case
    {
        const char* name;
        const char* originalFilename;
    };

    const Case cases[] {
        { "logo_svg", "logo.svg" },
        { nameSharingTheLogosHash, nullptr },
        { "", nullptr },
        { "logo.svg", nullptr },
        { "logo_svg2", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto* filename = BinaryData::getNamedResourceOriginalFilename (c.name);

        // A miss has to be a null pointer, while a hit is compared as text because the address of
        // the name does not matter.
        if (c.originalFilename == nullptr)
            EXPECT_EQ (filename, nullptr);
        else
            EXPECT_STREQ (filename, c.originalFilename);
    }
}
