// The module as a host sees it: entry points, factory and class records, loading twice.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "tests/entry/vst3/vst3_host.h"

using namespace vst3test;

namespace {

// Kept as raw bytes and compared with memcmp over all 16, because the zero at index 4 would end a
// string comparison after four bytes.
const unsigned char expectedCid[16] = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E,
                                       0x42, 0x6E, 0x77, 0x6B, 0x54, 0x72, 0x76, 0x63};

// Each test gets its own load, entry, exit and unload, so reference counts and factory state start
// afresh every time.
class Vst3Module : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.load(TARVEN_VST3_MODULE)) << module.error;
        ASSERT_TRUE(module.entry(module.handle));
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT in SetUp has failed. After a failed dlopen the handle
        // is null and so is the exit pointer, so neither step may run.
        if (module.handle) {
            // Exit has to come before unload, because its code lies in the library that unload
            // closes.
            EXPECT_TRUE(module.exit());
            module.unload();
        }
    }
    Module module;
};

TEST_F(Vst3Module, FactoryRecord) {
    IPluginFactory* factory = module.getFactory();
    ASSERT_NE(factory, nullptr);
    PFactoryInfo info;
    // Filling the record with 0x55 makes a field the factory forgets to write show up as a wrong
    // value instead of passing as zero.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Brenwick");
    EXPECT_NE(std::string(info.url).find("://"), std::string::npos);
    EXPECT_NE(std::string(info.email).find('@'), std::string::npos);
    EXPECT_EQ(info.flags, 16);
    EXPECT_EQ(factory->countClasses(), 1);
    // release returns the count that is left, so 0 shows that getFactory handed out exactly one
    // reference and that the calls above kept none.
    EXPECT_EQ(factory->release(), 0u);
}

TEST_F(Vst3Module, ClassRecordInAllThreeForms) {
    IPluginFactory* factory = module.getFactory();
    ASSERT_NE(factory, nullptr);

    PClassInfo one;
    ASSERT_EQ(factory->getClassInfo(0, &one), kResultOk);
    EXPECT_EQ(std::memcmp(one.cid, expectedCid, 16), 0);
    EXPECT_EQ(one.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(one.category, "Audio Module Class");
    EXPECT_STREQ(one.name, "TARVEN Configurator");

    // Each successful query adds a reference to the factory. f2 and f3 are released again below,
    // otherwise the final release would not return 0.
    auto* f2 = query<IPluginFactory2>(factory);
    ASSERT_NE(f2, nullptr);
    PClassInfo2 two;
    std::memset(&two, 0x55, sizeof two);
    ASSERT_EQ(f2->getClassInfo2(0, &two), kResultOk);
    EXPECT_EQ(std::memcmp(two.cid, expectedCid, 16), 0);
    EXPECT_EQ(two.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(two.category, "Audio Module Class");
    EXPECT_STREQ(two.name, "TARVEN Configurator");
    EXPECT_EQ(two.classFlags, 2u);
    EXPECT_STREQ(two.subCategories, "Instrument|External");
    EXPECT_STREQ(two.vendor, "");
    EXPECT_STREQ(two.version, "2.0.3");
    EXPECT_STREQ(two.sdkVersion, "VST 3.8.1");
    f2->release();

    auto* f3 = query<IPluginFactory3>(factory);
    ASSERT_NE(f3, nullptr);
    PClassInfoW wide;
    ASSERT_EQ(f3->getClassInfoUnicode(0, &wide), kResultOk);
    EXPECT_EQ(std::memcmp(wide.cid, expectedCid, 16), 0);
    EXPECT_EQ(narrow(wide.name), "TARVEN Configurator");
    EXPECT_EQ(narrow(wide.version), "2.0.3");
    EXPECT_EQ(narrow(wide.sdkVersion), "VST 3.8.1");
    EXPECT_EQ(wide.classFlags, 2u);
    // The host object starts with a count of 1 and lives on the stack to the end of the test, so
    // it outlasts the factory's last release, where any reference to it must be given back.
    HostApplication host;
    EXPECT_EQ(f3->setHostContext(&host), kResultOk);
    f3->release();

    // Indexes past the one class and null records are refused.
    EXPECT_EQ(factory->getClassInfo(1, &one), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(-1, &one), kInvalidArgument);
    EXPECT_EQ(factory->getClassInfo(0, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->release(), 0u);
    EXPECT_EQ(host.refs, 1); // the factory gave its reference back
}

TEST_F(Vst3Module, SecondCallGivesTheSameFactoryAndReleasedToZeroItComesBackWhole) {
    IPluginFactory* first = module.getFactory();
    IPluginFactory* second = module.getFactory();
    ASSERT_NE(first, nullptr);
    // Both calls return one shared object and each adds a reference, which is why the two releases
    // below return 1 and then 0.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->countClasses(), 1);
    EXPECT_EQ(second->release(), 1u);
    EXPECT_EQ(first->release(), 0u);

    // The count has reached zero here while the module is still loaded. A new call must give a
    // factory that still lists its class, not an emptied one.
    IPluginFactory* again = module.getFactory();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->countClasses(), 1);
    PClassInfo info;
    ASSERT_EQ(again->getClassInfo(0, &info), kResultOk);
    EXPECT_EQ(std::memcmp(info.cid, expectedCid, 16), 0);
    again->release();
}

TEST_F(Vst3Module, UnknownClassesAndBadArgumentsAreRefused) {
    IPluginFactory* factory = module.getFactory();
    ASSERT_NE(factory, nullptr);
    // Starts as a non-null value, so that the null check after the call proves createInstance
    // cleared the output itself.
    void* obj = reinterpret_cast<void*>(1);
    char unknown[16] = {};
    EXPECT_EQ(factory->createInstance(unknown, IComponent::iid.bytes, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    // In this call and the next two a single argument is null and the others are valid, so each
    // refusal can be traced to one argument.
    EXPECT_EQ(factory->createInstance(nullptr, IComponent::iid.bytes, &obj), kInvalidArgument);
    EXPECT_EQ(factory->createInstance(reinterpret_cast<const char*>(expectedCid), nullptr, &obj),
              kInvalidArgument);
    EXPECT_EQ(
        factory->createInstance(reinterpret_cast<const char*>(expectedCid), IComponent::iid.bytes, nullptr),
        kInvalidArgument);
    void* none = nullptr;
    EXPECT_EQ(factory->queryInterface(IComponent::iid.bytes, &none), kNoInterface);
    EXPECT_EQ(none, nullptr);
    factory->release();
}

// Works without the fixture, since it has to call exit twice and look at the process after the
// unload.
TEST(Vst3ModuleLoad, UnloadedAndLoadedAgainInOneProcess) {
    for (int round = 0; round < 2; ++round) {
        Module module;
        ASSERT_TRUE(module.load(TARVEN_VST3_MODULE)) << module.error;
        ASSERT_TRUE(module.entry(module.handle));
        IPluginFactory* factory = module.getFactory();
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(factory->countClasses(), 1);
        // The factory is released before exit, while the code behind its release method is still
        // mapped.
        factory->release();
        ASSERT_TRUE(module.exit());
        EXPECT_FALSE(module.exit()) << "an exit without an entry is refused";
        module.unload();
        // Really gone: nothing of it stays mapped to run after the host frees it.
        EXPECT_EQ(dlopen(TARVEN_VST3_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "round " << round;
    }
}

} // namespace
