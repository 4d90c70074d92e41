// Reads the VST 3 factory straight from the built module, without the
// framework's hosting, to pin down the bytes that hosts store in projects.
#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <string>

namespace
{
using namespace Steinberg;

std::string moduleFile()
{
    return std::string (MUTEBROOK_TEST_BUNDLE) + "/Contents/x86_64-linux/Mutebrook.so";
}

class FactoryClassIds : public testing::Test
{
protected:
    void SetUp() override
    {
        handle = dlopen (moduleFile().c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();

        using EntryFn = bool (*) (void*);
        auto entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry (handle));

        using FactoryFn = IPluginFactory* (*) ();
        auto getFactory = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory"));
        ASSERT_NE (getFactory, nullptr);
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    void TearDown() override
    {
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
            dlclose (handle);
        }
    }

    void* handle = nullptr;
    IPluginFactory* factory = nullptr;
};

TEST_F (FactoryClassIds, ComponentAndControllerKeepTheirIds)
{
    // Words 0xABCDEF01 and 0x9182FAEB / 0x1234ABCD, then 'Ostl' and 'Mtbk'.
    const TUID component = INLINE_UID (0xABCDEF01, 0x9182FAEB, 0x4F73746C, 0x4D74626B);
    const TUID controller = INLINE_UID (0xABCDEF01, 0x1234ABCD, 0x4F73746C, 0x4D74626B);

#if ! COM_COMPATIBLE
    const unsigned char componentBytes[16] = { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB,
                                               'O',  's',  't',  'l',  'M',  't',  'b',  'k' };
    ASSERT_EQ (std::memcmp (component, componentBytes, 16), 0);
#endif

    ASSERT_EQ (factory->countClasses(), 2);

    PClassInfo info[2] {};
    ASSERT_EQ (factory->getClassInfo (0, &info[0]), kResultOk);
    ASSERT_EQ (factory->getClassInfo (1, &info[1]), kResultOk);

    const PClassInfo* audio = std::strcmp (info[0].category, "Audio Module Class") == 0 ? &info[0] : &info[1];
    const PClassInfo* edit = audio == &info[0] ? &info[1] : &info[0];

    EXPECT_STREQ (audio->category, "Audio Module Class");
    EXPECT_STREQ (edit->category, "Component Controller Class");
    EXPECT_EQ (std::memcmp (audio->cid, component, 16), 0);
    EXPECT_EQ (std::memcmp (edit->cid, controller, 16), 0);

    for (const auto* c : { audio, edit })
    {
        EXPECT_STREQ (c->name, "Mutebrook");
        EXPECT_EQ (c->cardinality, PClassInfo::kManyInstances);
    }
}

TEST_F (FactoryClassIds, FactoryNamesTheVendor)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "OstrelAudio");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_NE (info.flags & PFactoryInfo::kUnicode, 0);
}
}
