/*
    Opens the built Tolvaring.vst3 the way a VST 3 host does, with nothing but
    the SDK's interface headers and the dynamic loader: no JUCE on this side, so
    what is checked here is exactly what the module itself hands a host.
*/

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ostream>
#include <string>

using namespace Steinberg;

namespace
{
    using ModuleEntryFunction = bool (*) (void*);
    using ModuleExitFunction = bool (*)();
    using GetFactoryFunction = IPluginFactory*(PLUGIN_API*) ();

    using ClassIdBytes = std::array<unsigned char, sizeof (TUID)>;

    constexpr auto expectedVendor = "quarnsdale";
    constexpr auto expectedName = "Tolvaring";
    constexpr auto expectedVersion = "1.0.0";
    constexpr auto expectedSubCategories = "Fx|Analyzer";

    // The factory announces that its class records also come as UTF-16.
    constexpr int32 expectedFactoryFlags = 16;

    // Must equal the number of rows in classRecords, which the per-class tests run through.
    constexpr int32 expectedClassCount = 2;
    constexpr int32 expectedCardinality = 0x7FFFFFFF;
    constexpr uint32 expectedClassFlags = 0;

    //==============================================================================
    /** One class the module registers, as a host expects to read it. */
    struct ClassRecord
    {
        // Also becomes the last part of the test's name, where googletest accepts only letters,
        // digits and underscores.
        const char* label;
        // The position asked of the factory, so the order in which the module registers its
        // classes is checked too.
        int32 index;
        ClassIdBytes classId;
        const char* category;
    };

    // The IDs are written out byte by byte, in the order a host stores them in
    // its projects, rather than built with the SDK's own macros: those are the
    // very code whose byte order is in question.
    const std::array<ClassRecord, 2> classRecords { {
        { "Component", 0, { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'Q', 'r', 'n', 'd', 'T', 'v', 'r', 'g' }, "Audio Module Class" },
        { "Controller", 1, { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 'Q', 'r', 'n', 'd', 'T', 'v', 'r', 'g' }, "Component Controller Class" },
    } };

    // Names a table row in test output by its label instead of its raw bytes.
    void PrintTo (const ClassRecord& record, std::ostream* os)
    {
        *os << record.label;
    }

    //==============================================================================
    /** A fixed-size string field's text up to its terminator, never past the field. */
    template <typename Char, size_t size>
    std::basic_string<Char> fieldText (const Char (&field)[size])
    {
        // The length is tested before the character is read, so a field filled to its last element
        // without a terminator yields all its characters and nothing beyond.
        size_t length = 0;

        while (length < size && field[length] != 0)
            ++length;

        return { field, length };
    }

    // Turns each byte into one UTF-16 unit, which is right for ASCII only: a character that takes
    // two bytes in UTF-8 would become two wrong units.
    std::u16string widened (const std::string& ascii)
    {
        return { ascii.begin(), ascii.end() };
    }

    // As a parameter the TUID is only a pointer, so the number of bytes comes from the array. The
    // array can be compared by value and printed, which a TUID cannot.
    ClassIdBytes classIdBytes (const TUID classId)
    {
        ClassIdBytes bytes;
        std::memcpy (bytes.data(), classId, bytes.size());
        return bytes;
    }

    //==============================================================================
    /** The least a host offers as the context it initialises a component with. */
    class MinimalHostApplication final : public Vst::IHostApplication
    {
    public:
        tresult PLUGIN_API getName (Vst::String128 name) override
        {
            // The text has 27 characters, which with the terminator fits well within the 128 units
            // of a String128.
            const std::u16string hostName { u"Tolvaring registration test" };
            hostName.copy (name, hostName.size());
            // The string's copy writes no terminator, so it is added here.
            name[hostName.size()] = 0;
            return kResultOk;
        }

        // Offers a plug-in no host-side objects. The pointer is cleared so that a caller who
        // ignores the result does not use a stale one.
        tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
        {
            *obj = nullptr;
            return kNotImplemented;
        }

        // Answers to the two interfaces this object has, both through the same pointer. Each
        // success counts as a reference that the plug-in has to release.
        tresult PLUGIN_API queryInterface (const TUID queriedIid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (queriedIid, FUnknown_iid)
                || FUnknownPrivate::iidEqual (queriedIid, Vst::IHostApplication_iid))
            {
                addRef();
                *obj = static_cast<Vst::IHostApplication*> (this);
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override { return ++referenceCount; }

        // The test owns this object on its stack; the count only shows whether the
        // plug-in gave back every reference it took.
        uint32 PLUGIN_API release() override { return --referenceCount; }

        uint32 references() const { return referenceCount; }

    private:
        // Starts at 1 for the test's own reference, so a plug-in that returned everything leaves
        // it at 1.
        std::atomic<uint32> referenceCount { 1 };
    };

    //==============================================================================
    template <typename Interface>
    Interface* queryFactory (IPluginFactory& factory, const TUID iid)
    {
        // A successful query hands over a reference, so the caller has to release what it gets
        // here. The iid must belong to Interface, since the cast from void* checks nothing.
        void* obj = nullptr;

        if (factory.queryInterface (iid, &obj) != kResultOk)
            return nullptr;

        return static_cast<Interface*> (obj);
    }
}

//==============================================================================
/** Each test enters the module, takes its factory, and gives both back as a host does. */
class RegistrationTest : public ::testing::Test
{
protected:
    // Follows the order a host must keep: load the library, enter the module, then ask for the
    // factory. A failed assertion ends the setup and skips the test's body, but googletest still
    // calls TearDown, which uses the three fields to tell how far this got.
    void SetUp() override
    {
        // RTLD_NOW resolves every function symbol while loading, so one that is missing fails here
        // and not in the middle of a test. RTLD_LOCAL keeps the module's symbols from serving
        // libraries loaded later.
        handle = dlopen (TOLVARING_VST3_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();

        auto moduleEntry = reinterpret_cast<ModuleEntryFunction> (dlsym (handle, "ModuleEntry"));
        ASSERT_NE (moduleEntry, nullptr);
        // The VST 3 entry point on Linux takes the library's own dlopen handle.
        ASSERT_TRUE (moduleEntry (handle));
        // Set only once the entry has succeeded, so that ModuleExit is never called for a module
        // that was not entered.
        entered = true;

        auto getFactory = reinterpret_cast<GetFactoryFunction> (dlsym (handle, "GetPluginFactory"));
        ASSERT_NE (getFactory, nullptr);
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    // Undoes the setup in reverse. The factory's code lives in the module, so it has to be
    // released before the module is left, and the library can be closed only after both.
    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();

        if (entered)
        {
            auto moduleExit = reinterpret_cast<ModuleExitFunction> (dlsym (handle, "ModuleExit"));
            ASSERT_NE (moduleExit, nullptr);
            EXPECT_TRUE (moduleExit());
        }

        if (handle != nullptr)
        {
            EXPECT_EQ (dlclose (handle), 0) << dlerror();
        }
    }

    void* handle = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

TEST_F (RegistrationTest, ModuleExportsTheLinuxEntryPoints)
{
    // The expectation does not end the loop, so each missing name is reported.
    for (auto* name : { "GetPluginFactory", "ModuleEntry", "ModuleExit" })
        EXPECT_NE (dlsym (handle, name), nullptr) << name;
}

TEST_F (RegistrationTest, FactoryInfoNamesTheVendorAndAnnouncesUnicode)
{
    // Cleared first, so a field the factory leaves alone reads as empty text or zero instead of
    // leftovers from the stack.
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_EQ (fieldText (info.vendor), expectedVendor);
    EXPECT_EQ (fieldText (info.url), "");
    EXPECT_EQ (fieldText (info.email), "");
    EXPECT_EQ (info.flags, expectedFactoryFlags);
}

// Catches a class registered beyond those in the table, which the tests that look up each row by
// its index would not notice.
TEST_F (RegistrationTest, FactoryRegistersExactlyTwoClasses)
{
    EXPECT_EQ (factory->countClasses(), expectedClassCount);
}

TEST_F (RegistrationTest, FactoryOffersTheNewerFactoryInterfaces)
{
    auto* factory2 = queryFactory<IPluginFactory2> (*factory, IPluginFactory2_iid);
    auto* factory3 = queryFactory<IPluginFactory3> (*factory, IPluginFactory3_iid);

    EXPECT_NE (factory2, nullptr);
    EXPECT_NE (factory3, nullptr);

    // Each successful query added a reference to the factory, separate from the one TearDown gives
    // back.
    if (factory2 != nullptr)
        factory2->release();

    if (factory3 != nullptr)
        factory3->release();
}

// Takes a component through the shortest life a host can give it: create, initialise, ask for its
// controller, terminate, release. The order matters, as VST 3 wants terminate called before the
// last reference goes.
TEST_F (RegistrationTest, ComponentInitialisesTerminatesAndReleasesCleanly)
{
    MinimalHostApplication host;

    const auto& componentRecord = classRecords[0];
    TUID componentId;
    // The table keeps unsigned bytes and the SDK wants its own char array, so the ID is copied
    // over byte for byte.
    std::memcpy (componentId, componentRecord.classId.data(), sizeof (TUID));

    void* obj = nullptr;
    ASSERT_EQ (factory->createInstance (componentId, Vst::IComponent_iid, &obj), kResultOk);
    ASSERT_NE (obj, nullptr);
    auto* component = static_cast<Vst::IComponent*> (obj);

    EXPECT_EQ (component->initialize (&host), kResultOk);

    // This is the ID a host uses to create the matching controller, so it has to be the one
    // registered in the table's second row.
    TUID controllerId {};
    EXPECT_EQ (component->getControllerClassId (controllerId), kResultOk);
    EXPECT_EQ (classIdBytes (controllerId), classRecords[1].classId);

    EXPECT_EQ (component->terminate(), kResultOk);
    // The test holds the only reference it knows of. A result above 0 would mean that something
    // still keeps the component alive.
    EXPECT_EQ (component->release(), 0u);

    // Back at the starting count. A 2 here would mean one reference to the host was taken and
    // never returned.
    EXPECT_EQ (host.references(), 1u);
}

//==============================================================================
class ClassRecordTest : public RegistrationTest,
                        public ::testing::WithParamInterface<ClassRecord>
{
};

// Runs once for each row of classRecords, with the setup and teardown of RegistrationTest around
// each run.
TEST_P (ClassRecordTest, ClassInfoMatches)
{
    const auto& expected = GetParam();

    PClassInfo info {};
    ASSERT_EQ (factory->getClassInfo (expected.index, &info), kResultOk);

    EXPECT_EQ (classIdBytes (info.cid), expected.classId);
    EXPECT_EQ (info.cardinality, expectedCardinality);
    EXPECT_EQ (fieldText (info.category), expected.category);
    EXPECT_EQ (fieldText (info.name), expectedName);
}

TEST_P (ClassRecordTest, ClassInfo2Matches)
{
    const auto& expected = GetParam();

    auto* factory2 = queryFactory<IPluginFactory2> (*factory, IPluginFactory2_iid);
    ASSERT_NE (factory2, nullptr);

    PClassInfo2 info {};
    // The result is kept and checked after the release, because a failing assertion leaves the
    // function at once and would leak the reference.
    const auto result = factory2->getClassInfo2 (expected.index, &info);
    factory2->release();
    ASSERT_EQ (result, kResultOk);

    EXPECT_EQ (classIdBytes (info.cid), expected.classId);
    EXPECT_EQ (info.cardinality, expectedCardinality);
    EXPECT_EQ (fieldText (info.category), expected.category);
    EXPECT_EQ (fieldText (info.name), expectedName);
    EXPECT_EQ (info.classFlags, expectedClassFlags);
    EXPECT_EQ (fieldText (info.subCategories), expectedSubCategories);
    EXPECT_EQ (fieldText (info.vendor), expectedVendor);
    EXPECT_EQ (fieldText (info.version), expectedVersion);
    // The version string comes from the SDK headers this test is compiled with, so the module has
    // to be built against the same SDK version.
    EXPECT_EQ (fieldText (info.sdkVersion), kVstVersionString);
}

TEST_P (ClassRecordTest, ClassInfoUnicodeMatches)
{
    const auto& expected = GetParam();

    auto* factory3 = queryFactory<IPluginFactory3> (*factory, IPluginFactory3_iid);
    ASSERT_NE (factory3, nullptr);

    // In this record the name, vendor and version fields are UTF-16, while the category and
    // subcategories stay 8-bit. That is why only some expectations are widened.
    PClassInfoW info {};
    const auto result = factory3->getClassInfoUnicode (expected.index, &info);
    factory3->release();
    ASSERT_EQ (result, kResultOk);

    EXPECT_EQ (classIdBytes (info.cid), expected.classId);
    EXPECT_EQ (info.cardinality, expectedCardinality);
    EXPECT_EQ (fieldText (info.category), expected.category);
    EXPECT_EQ (fieldText (info.name), widened (expectedName));
    EXPECT_EQ (info.classFlags, expectedClassFlags);
    EXPECT_EQ (fieldText (info.subCategories), expectedSubCategories);
    EXPECT_EQ (fieldText (info.vendor), widened (expectedVendor));
    EXPECT_EQ (fieldText (info.version), widened (expectedVersion));
    EXPECT_EQ (fieldText (info.sdkVersion), widened (kVstVersionString));
}

// The label ends each test's name, as in
// RegisteredClasses/ClassRecordTest.ClassInfoMatches/Component, so a failure shows which class it
// concerns.
INSTANTIATE_TEST_SUITE_P (RegisteredClasses, ClassRecordTest,
                          ::testing::ValuesIn (classRecords),
                          [] (const auto& testParam) { return std::string (testParam.param.label); });
