// The CLAP entry's bookkeeping: init/deinit counting, descriptor lifetime against live instances,
// and which create calls build anything.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "entry/clap/clap_module.h"

using namespace tarven::clapentry;
namespace clap = iplug::clap;

namespace {

// Each text differs from the others, so a descriptor that swapped two fields, say the manual and
// support addresses, would fail the comparison that reads them back.
DescriptorTexts sampleTexts() {
    return {"org.example.thing",
            "Thing",
            "Maker",
            "https://example.org",
            "https://example.org/manual/",
            "https://forum.example.org",
            "1.0.0",
            "Does things",
            {"instrument", "utility"}};
}

// An instance that keeps its descriptor until the host destroys it.
struct FakeInstance {
    // The host gets the address of this record, so the instance stays on the heap behind a
    // unique_ptr and does not move when the vector that owns it grows.
    clap::Plugin record{};
    // The record's desc is a raw pointer into this object; holding the shared_ptr is what keeps
    // that pointer valid after the module has dropped its own share.
    std::shared_ptr<const Descriptor> desc;
};

// Stands in for the plug-in factory: it counts what was built and owns it. The maker captures this
// object by address, so it has to outlive the use of the module it is given to, which is why tests
// declare it first.
struct Built {
    // Goes up once per successful make and does not come down in destroyAll, so zero proves that
    // nothing was ever constructed.
    std::atomic<int> made{0};
    std::atomic<int> alive{0};
    std::vector<std::unique_ptr<FakeInstance>> instances;
    std::mutex mutex;

    Maker maker() {
        return [this](std::shared_ptr<const Descriptor> desc, const clap::Host*) -> const clap::Plugin* {
            auto inst = std::make_unique<FakeInstance>();
            // The parameter is empty after this move, so the next line has to take the record from
            // the instance's own share.
            inst->desc = std::move(desc);
            inst->record.desc = inst->desc->record();
            // Taken before the unique_ptr moves into the vector; that moves ownership only, and
            // the address stays good.
            const clap::Plugin* p = &inst->record;
            ++made;
            ++alive;
            // The counters are atomic; the lock is for the vector, which several creating threads
            // may grow at once.
            std::lock_guard lock(mutex);
            instances.push_back(std::move(inst));
            return p;
        };
    }
    // Plays the host destroying its plug-ins: clearing the vector drops each instance's share of
    // the descriptor, and pointers returned by create are dead afterwards.
    void destroyAll() {
        std::lock_guard lock(mutex);
        alive -= static_cast<int>(instances.size());
        instances.clear();
    }
};

clap::Host someHost() {
    clap::Host host{};
    host.clapVersion = clap::abiVersion;
    host.name = "test";
    return host;
}

} // namespace

TEST(ClapModule, DescriptorCarriesEveryTextAndEndsItsFeatures) {
    Built built;
    ClapModule module(sampleTexts(), built.maker());
    ASSERT_TRUE(module.init("/some/where/thing.clap"));
    const clap::PluginDescriptor* d = module.descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clapVersion.major, 1u);
    EXPECT_EQ(d->clapVersion.minor, 2u);
    EXPECT_EQ(d->clapVersion.revision, 10u);
    EXPECT_STREQ(d->id, "org.example.thing");
    EXPECT_STREQ(d->name, "Thing");
    EXPECT_STREQ(d->vendor, "Maker");
    EXPECT_STREQ(d->url, "https://example.org");
    EXPECT_STREQ(d->manualUrl, "https://example.org/manual/");
    EXPECT_STREQ(d->supportUrl, "https://forum.example.org");
    EXPECT_STREQ(d->version, "1.0.0");
    EXPECT_STREQ(d->description, "Does things");
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "instrument");
    EXPECT_STREQ(d->features[1], "utility");
    // A host walks the features until a null pointer, so two features need a third, null entry.
    EXPECT_EQ(d->features[2], nullptr);
    EXPECT_EQ(module.descriptor(1), nullptr);
    EXPECT_EQ(module.pluginCount(), 1u);
    EXPECT_EQ(module.pluginPath(), "/some/where/thing.clap");
    module.deinit();
}

// The count runs 0, 1, 2, 1, 0, stays at 0 on the surplus deinit, then goes to 1 and back.
// Descriptor and path exist only while it is above 0.
TEST(ClapModule, InitsAndDeinitsAreCounted) {
    Built built;
    ClapModule module(sampleTexts(), built.maker());
    clap::Host host = someHost();

    EXPECT_EQ(module.descriptor(0), nullptr) << "no descriptor before init";
    EXPECT_EQ(module.create(&host, "org.example.thing"), nullptr) << "no instance before init";

    ASSERT_TRUE(module.init("/a.clap"));
    const clap::PluginDescriptor* first = module.descriptor(0);
    ASSERT_TRUE(module.init("/b.clap"));
    EXPECT_EQ(module.descriptor(0), first) << "a second init keeps the descriptor the host may hold";
    // The path comes from the init that raised the count from 0; the later "/b.clap" is ignored.
    EXPECT_EQ(module.pluginPath(), "/a.clap");

    EXPECT_FALSE(module.deinit()) << "not the last: the module stays in use";
    EXPECT_EQ(module.descriptor(0), first) << "one init is still open";
    EXPECT_TRUE(module.deinit()) << "the last deinit releases the module";
    EXPECT_EQ(module.descriptor(0), nullptr);
    EXPECT_EQ(module.pluginPath(), "");
    EXPECT_EQ(module.create(&host, "org.example.thing"), nullptr) << "no instance after the last deinit";

    EXPECT_FALSE(module.deinit()) << "one too many: ignored, and nothing to release again";
    EXPECT_EQ(module.initCount(), 0);
    // A null path is accepted and reads back as an empty string.
    ASSERT_TRUE(module.init(nullptr));
    EXPECT_NE(module.descriptor(0), nullptr) << "an extra deinit must not eat the next init";
    EXPECT_EQ(module.pluginPath(), "");
    module.deinit();
    EXPECT_EQ(built.made, 0);
}

TEST(ClapModule, CreateNeedsTheExactId) {
    Built built;
    ClapModule module(sampleTexts(), built.maker());
    clap::Host host = someHost();
    ASSERT_TRUE(module.init("/a.clap"));
    const std::string id = "org.example.thing";
    std::vector<std::string> wrong = {"", "org.example.thin", "org.example.things", "Org.example.thing"};
    // Changes one character at a time, to 'x', or to 'y' where an 'x' already stands, as at index
    // 5. The 17 positions and the four ids above make 21 near misses, which catches a comparison
    // that skips a position.
    for (std::size_t i = 0; i < id.size(); ++i) {
        std::string changed = id;
        changed[i] = changed[i] == 'x' ? 'y' : 'x';
        wrong.push_back(changed);
    }
    for (const std::string& w : wrong) EXPECT_EQ(module.create(&host, w.c_str()), nullptr) << w;
    EXPECT_EQ(module.create(&host, nullptr), nullptr);
    EXPECT_EQ(module.create(nullptr, id.c_str()), nullptr) << "an instance needs a host";
    EXPECT_EQ(built.made, 0) << "nothing constructed for a wrong id";

    const clap::Plugin* p = module.create(&host, id.c_str());
    ASSERT_NE(p, nullptr);
    // The same pointer, not merely equal texts: instance and module share one descriptor.
    EXPECT_EQ(p->desc, module.descriptor(0));
    EXPECT_EQ(built.made, 1);
    built.destroyAll();
    module.deinit();
}

TEST(ClapModule, DescriptorOutlivesDeinitWhileAnInstanceLives) {
    Built built;
    ClapModule module(sampleTexts(), built.maker());
    clap::Host host = someHost();
    ASSERT_TRUE(module.init("/a.clap"));
    const clap::Plugin* p = module.create(&host, "org.example.thing");
    ASSERT_NE(p, nullptr);
    // A weak_ptr watches the descriptor without keeping it alive, so expiry shows when the last
    // real owner let go.
    std::weak_ptr<const Descriptor> watch = built.instances.front()->desc;
    module.deinit();
    ASSERT_FALSE(watch.expired()) << "the live instance still points to it";
    EXPECT_STREQ(p->desc->name, "Thing");
    built.destroyAll();
    EXPECT_TRUE(watch.expired()) << "freed with the last instance";
}

// An exception must not cross the C interface into the host, so create has to turn the maker's
// throw into a null result.
TEST(ClapModule, ThrowingMakerGivesNull) {
    ClapModule module(sampleTexts(),
                      [](std::shared_ptr<const Descriptor>, const clap::Host*) -> const clap::Plugin* {
                          throw std::runtime_error("no");
                      });
    clap::Host host = someHost();
    ASSERT_TRUE(module.init("/a.clap"));
    EXPECT_EQ(module.create(&host, "org.example.thing"), nullptr);
    module.deinit();
}

TEST(ClapModuleThreads, CreatesFromManyThreadsWhileTheHostQueries) {
    Built built;
    ClapModule module(sampleTexts(), built.maker());
    clap::Host host = someHost();
    ASSERT_TRUE(module.init("/a.clap"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                EXPECT_NE(module.create(&host, "org.example.thing"), nullptr);
                EXPECT_NE(module.descriptor(0), nullptr);
            }
        });
    }
    // Joining comes before the count is read: 4 threads with 25 creates each must give exactly
    // 100.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(built.made, 100);
    module.deinit();
    built.destroyAll();
}
