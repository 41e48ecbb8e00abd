// The plug-in class in the test wrapper: parameters, host changes, editor, page pushes, audio, host
// MIDI, state, host name and the order of destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tarven_configurator.h"
#include "model/param_table.h"
#include "tests/app/instance_fixture.h"
#include "tests/support/bad_states.h"
#include "tests/support/fake_plug_host.h"
#include "tests/support/recording_shell.h"

// Gives the tests a way to the plug-in's inner Instance and to the Model inside it. Both functions
// return references to live objects, not copies, so a test can change the model directly and must
// not use a reference after the plug-in is gone.
struct TarvenConfiguratorProbe {
    static tarven::Instance& instance(TarvenConfigurator& p) { return *p.instance; }
    static tarven::Model& model(TarvenConfigurator& p) {
        return tarven::test::InstanceProbe::model(*p.instance);
    }
};

namespace {

using iplug::IParam;
using iplug::test::FakePlugHost;
using Probe = TarvenConfiguratorProbe;
using tarven::test::InstanceProbe;

// Sets an environment variable for the life of the object and puts the old value back.
class EnvValue {
public:
    // The old value is copied into a string before the variable is changed, because the pointer
    // from getenv may stop being valid after setenv or unsetenv. A null value removes the
    // variable.
    EnvValue(const char* name, const char* value) : name(name) {
        if (const char* old = std::getenv(name)) previous = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Objects on the same variable unwind in reverse order. A local one made inside a PluginClass
    // test first puts back the fixture's "1", then the fixture's own object puts back what the
    // process had.
    ~EnvValue() {
        if (previous)
            setenv(name, previous->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    // Kept as a bare pointer and read again in the destructor, so the name must outlive the
    // object. The string literals used here do.
    const char* name;
    // Empty means the variable did not exist before, which is not the same as existing with an
    // empty value.
    std::optional<std::string> previous;
};

// Holds the simulated environment and one fake host. Plug-ins are locals of the test bodies, so
// they are destroyed before the host they were built on. Tests that call make() more than once
// share this host and its recorded events.
class PluginClass : public ::testing::Test {
protected:
    // The api is stored in the host before info() is called, so the constructor gets an info taken
    // from a host that already has it. Later calls overwrite the api for the same host.
    std::unique_ptr<TarvenConfigurator> make(iplug::EAPI api = iplug::kAPIVST3) {
        host.api = api;
        return std::make_unique<TarvenConfigurator>(host.info());
    }

    // Declared before the host so that the variable is set before any plug-in is made and put back
    // after the host is gone.
    EnvValue simulate{"TARVEN_SIMULATE", "1"};
    FakePlugHost host;
};

// Checks the parameters in two passes: chosen rows against literal names, types, defaults and
// texts, then the full table for the properties that follow from a row's type. Parameter 76, the
// last of the 77, is the automation target.
TEST_F(PluginClass, DeclaresTheParameterTableAndTheAutomationTarget) {
    auto plug = make();
    ASSERT_EQ(plug->NParams(), 77);
    struct Row {
        int index;
        const char* name;
        IParam::EParamType type;
        double defaultNormalized;
        // Expected display texts in order of value. Empty means the parameter must have none, as
        // for the continuous ones.
        std::vector<std::string> texts;
    };
    // The expected centre is computed with the program's own conversion, so the rows fix which
    // MIDI value is the default and not how it is scaled.
    const double half = static_cast<double>(tarven::midiToNormalized(64));
    const std::vector<Row> rows = {
        {0, "Exciter: Ext In", IParam::kTypeBool, 0, {"off", "on"}},
        {1, "Exciter: Wave", IParam::kTypeDouble, 0, {}},
        {4, "Exciter: Fine Freq", IParam::kTypeDouble, static_cast<double>(tarven::midiToNormalized(63)), {}},
        {8, "Envelope: Onset Delay", IParam::kTypeDouble, 0, {}},
        {13, "Envelope: Envelope Range", IParam::kTypeEnum, 0, {"Short", "Medium", "Long"}},
        {20, "BBD Resonator: Feedback", IParam::kTypeDouble, 0, {}},
        {22, "BBD Resonator: Fine Tune", IParam::kTypeDouble, half, {}},
        {27, "Quad LFO: LFO 1 Wave 1", IParam::kTypeEnum, 0, {"Sine", "Triangle", "Ramp", "Square"}},
        {42, "Quad LFO: LFO 4 Smooth 4", IParam::kTypeBool, 0, {"off", "on"}},
        {58, "Quad LFO: LFO 4 Rate 4", IParam::kTypeDouble, 0, {}},
        {67, "Macros: Envelope", IParam::kTypeDouble, half, {}},
        {73, "Voice Group: Pitchbend Depth", IParam::kTypeEnum, 0, {"±1", "±2", "±3", "±5", "±7", "±12"}},
        {75,
         "Voice Group: Note Priority",
         IParam::kTypeEnum,
         0,
         {"Round robin", "First free, steal", "First free", "Same note", "Oldest"}},
        {76,
         "Automation target",
         IParam::kTypeEnum,
         0,
         {"Plugin selection", "Voice Group 1", "Voice Group 2", "Voice Group 3", "Voice Group 4",
          "Voice Group 5", "Voice Group 6"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        const IParam* p = plug->GetParam(row.index);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetName(), row.name);
        EXPECT_EQ(p->Type(), row.type);
        EXPECT_DOUBLE_EQ(p->GetDefault(true), row.defaultNormalized);
        // A new plug-in must also start at its default, not merely declare it.
        EXPECT_DOUBLE_EQ(p->GetNormalized(), row.defaultNormalized);
        // An assertion rather than an expectation, because the loop below indexes row.texts by the
        // parameter's own count and would run past the end if the two differed.
        ASSERT_EQ(p->NDisplayTexts(), static_cast<int>(row.texts.size()));
        for (int i = 0; i < p->NDisplayTexts(); ++i) {
            EXPECT_EQ(p->GetDisplayText(i), row.texts[static_cast<std::size_t>(i)]);
            EXPECT_EQ(p->GetDisplay(i), row.texts[static_cast<std::size_t>(i)]);
        }
    }
    // Every row follows the table's type; continuous rows share one range and unit.
    for (std::size_t i = 0; i < tarven::paramCount; ++i) {
        SCOPED_TRACE(i);
        const IParam* p = plug->GetParam(static_cast<int>(i));
        const auto& row = tarven::paramTable[i];
        // A table type that is neither Toggle nor List is expected as a continuous parameter.
        EXPECT_EQ(p->Type(), row.type == tarven::ParamType::Toggle ? IParam::kTypeBool
                             : row.type == tarven::ParamType::List ? IParam::kTypeEnum
                                                                   : IParam::kTypeDouble);
        EXPECT_TRUE(p->GetCanAutomate());
        // Toggles and lists stop here; the range, step and unit below apply to continuous
        // parameters.
        if (p->Type() != IParam::kTypeDouble) continue;
        EXPECT_EQ(p->GetMin(), 0.0);
        EXPECT_EQ(p->GetMax(), 1.0);
        EXPECT_EQ(p->GetStep(), 0.0001);
        EXPECT_EQ(p->Unit(), IParam::kUnitCustom);
        EXPECT_EQ(p->GetLabel(), "");
        EXPECT_EQ(p->GetGroup(), "");
    }
}

// Seven entries spread over 0 to 1, so the target is the value times 6, rounded, minus 1. For
// example 0.5 gives entry 3 and target 2, 1/6 gives entry 1 and target 0, and 0.0 gives -1, the
// plug-in's own selection.
TEST_F(PluginClass, AHostAutomationOfTheTargetPicksTheVoiceGroup) {
    struct Case {
        double value;
        int target;
    };
    for (const Case c : {Case{0.5, 2}, Case{0.0, -1}, Case{1.0, 5}, Case{1.0 / 6, 0}}) {
        SCOPED_TRACE(c.value);
        auto plug = make();
        host.changeParam(76, c.value, iplug::kHost);
        // The model is read after a tick because the change reaches it there.
        host.advance(5); // one tick
        EXPECT_EQ(Probe::model(*plug).automationTarget, c.target);
    }
}

// Runs an ordinary parameter and the automation target through each listed source. The marks are
// read straight after the change, before any tick has run.
TEST_F(PluginClass, OnlyTheHostsChangesMarkAParameter) {
    struct Case {
        iplug::EParamSource source;
        bool marked;
    };
    for (const Case c : {Case{iplug::kHost, true}, Case{iplug::kUI, false}, Case{iplug::kPresetRecall, false},
                         Case{iplug::kReset, false}, Case{iplug::kUnknown, false}}) {
        SCOPED_TRACE(c.source);
        auto plug = make();
        host.changeParam(3, 0.25, c.source);
        host.changeParam(76, 0.5, c.source);
        EXPECT_EQ(InstanceProbe::paramChanged(Probe::instance(*plug), 3), c.marked);
        EXPECT_EQ(InstanceProbe::paramChanged(Probe::instance(*plug), 76), c.marked);
    }
}

TEST_F(PluginClass, TheCoresParameterWritesAreHostGesturesThatMarkNothing) {
    auto plug = make();
    plug->setParam(3, 0.25);
    using E = FakePlugHost::ParamEvent;
    // One write must reach the host as a complete begin, set, end gesture in that order. The begin
    // and end events carry 0 as their value.
    EXPECT_EQ(host.paramEvents, (std::vector<E>{{E::Begin, 3, 0}, {E::Set, 3, 0.25}, {E::End, 3, 0}}));
    EXPECT_DOUBLE_EQ(plug->getParam(3), 0.25);
    // The mark is what tells a host's automation from the core's own write, so a write by the core
    // must leave it clear.
    EXPECT_FALSE(InstanceProbe::paramChanged(Probe::instance(*plug), 3));
    // Indexes outside the table reach nothing.
    plug->setParam(77, 0.5);
    // Together with 77, one past the last index, this covers both sides of the valid range 0 to
    // 76. The event count staying at three shows that neither call started a gesture.
    plug->setParam(-1, 0.5);
    EXPECT_EQ(host.paramEvents.size(), 3u);
    // Reading outside the table gives 0 and no failure.
    EXPECT_EQ(plug->getParam(77), 0.0);
}

// The height is the request limited to the work area less 60, then kept between 500 and 4096. With
// 1000 available a request for 2000 gives 940. With 400 available the limit would be 340, so the
// lower bound of 500 wins even though it exceeds the work area. An unknown work area gives 840,
// the result that 900 would give.
TEST_F(PluginClass, FitHeightStaysWithinTheWorkArea) {
    struct Case {
        int workArea;
        int request;
        int height;
    };
    for (const Case c :
         {Case{1000, 300, 500}, Case{1000, 2000, 940}, Case{1000, 700, 700}, Case{1000, 940, 940},
          Case{400, 2000, 500}, Case{5000, 4500, 4096}, Case{-1, 2000, 840}}) { // -1: the wrapper cannot tell
        SCOPED_TRACE(testing::Message() << c.workArea << " " << c.request);
        auto plug = make();
        host.workAreaHeight = c.workArea;
        // Drops any resizes recorded so far, so that the count below is that of fitHeight alone.
        host.resizes.clear();
        plug->fitHeight(c.request);
        ASSERT_EQ(host.resizes.size(), 1u);
        // The width stays at 1340 whatever height is asked for.
        EXPECT_EQ(host.resizes[0], std::make_pair(1340, c.height));
        EXPECT_EQ(plug->GetEditorHeight(), c.height);
    }
}

// Sends one message of each kind and follows it to two places: the host's MIDI output and the ring
// that feeds the Instance. Channel messages go to both, the accepted system messages only to the
// output, and the rest to neither.
TEST_F(PluginClass, HostMidiGoesToTheMidiOutputAndIntoTheQueue) {
    auto plug = make();
    tarven::Instance& instance = Probe::instance(*plug);
    Probe::model(*plug).hostMidiIn = true;
    instance.syncParams(); // forwarding follows the model
    // Each message with data bytes of 0x55 wherever it has none of its own.
    struct Case {
        // The 0x55 filler makes leftovers visible: a byte beyond the message's own length must
        // come out as 0, not as 0x55.
        std::uint8_t status, data1, data2;
        int length; // as sent on; 0: dropped
        bool queued;
    };
    const std::vector<Case> cases = {
        {0xC2, 7, 0x55, 2, true},                                   // program change
        {0xD0, 100, 0x55, 2, true},                                 // channel pressure
        {0xB1, 74, 10, 3, true},                                    // control change
        {0xE0, 0, 64, 3, true},                                     // pitch bend
        {0x90, 60, 100, 3, true},                                   // note on
        {0xF1, 0x23, 0x55, 2, false},                               // time code quarter frame
        {0xF2, 0x10, 0x20, 3, false},                               // song position
        {0xF3, 4, 0x55, 2, false},                                  // song select
        {0xF6, 0x55, 0x55, 1, false},                               // tune request
        {0xF8, 0x55, 0x55, 1, false},                               // clock
        {0xFE, 0x55, 0x55, 1, false},                               // active sensing
        {0xFF, 0x55, 0x55, 1, false},                               // reset
        {0xF0, 0x55, 0x55, 0, false},                               // system exclusive never comes this way
        {0xF7, 0x55, 0x55, 0, false}, {0x45, 0x55, 0x55, 0, false}, // a data byte is no message
    };
    const auto& ring = InstanceProbe::hostMidi(instance);
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // The slot the next queued message will use, read before the call. The check below expects
        // exactly slot + 1 without wrapping, which holds while the few messages queued here stay
        // below the ring's size.
        const int slot = ring.writeIndex.load();
        plug->ProcessHostMidi({0, c.status, c.data1, c.data2});
        // For program change {0xC2, 7, 0x55} with length 2 this gives d1 = 7 and d2 = 0. With
        // length 1 both are 0.
        const std::uint8_t d1 = c.length > 1 ? c.data1 : 0, d2 = c.length > 2 ? c.data2 : 0;
        if (c.length > 0) {
            const auto out = host.midiOut();
            // The count goes up only for messages that are sent on, so the comparison after this
            // block also proves that a dropped message added nothing.
            ASSERT_EQ(out.size(), ++sent);
            EXPECT_EQ(out.back().Length(), c.length);
            EXPECT_EQ(out.back().status, c.status);
            EXPECT_EQ(out.back().data1, d1);
            EXPECT_EQ(out.back().data2, d2);
        }
        EXPECT_EQ(host.midiOut().size(), sent);
        ASSERT_EQ(ring.writeIndex.load(), slot + (c.queued ? 1 : 0));
        if (!c.queued) continue;
        const auto& queued = ring.slots[static_cast<std::size_t>(slot)];
        EXPECT_EQ(queued.length, c.length);
        EXPECT_EQ(queued.bytes[0], c.status);
        EXPECT_EQ(queued.bytes[1], d1);
        // For shorter messages the third queued byte is not compared; the stored length tells a
        // reader how many bytes count.
        if (c.length == 3) {
            EXPECT_EQ(queued.bytes[2], d2);
        }
    }
}

TEST_F(PluginClass, ProcessAudioWritesSilenceIntoTheConnectedOutputs) {
    auto plug = make();
    std::vector<double> left(8, 1.0), right(8, 1.0);
    double* outputs[2] = {left.data(), right.data()};
    // Only 6 of the 8 samples are handed over, so the two trailing ones must survive in both
    // channels. That shows the silence stops at the frame count. The inputs may be null.
    plug->ProcessBuffers(nullptr, outputs, 6);
    EXPECT_EQ(left, (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(right, (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 1}));

    // A channel the host left unconnected is not written.
    std::fill(left.begin(), left.end(), 1.0);
    std::fill(right.begin(), right.end(), 1.0);
    // Disconnects one output starting at channel 1, the right one. Its pointer is still valid in
    // outputs, so the samples left at 1.0 show that the connection flag decides and not the
    // pointer.
    plug->SetChannelConnections(iplug::kOutput, 1, 1, false);
    plug->ProcessAudio(nullptr, outputs, 8);
    EXPECT_EQ(left, std::vector<double>(8, 0.0));
    EXPECT_EQ(right, std::vector<double>(8, 1.0));
    plug->ProcessAudio(nullptr, nullptr, 8); // no buffers at all
}

// The time info set on the plug-in is picked up during ProcessAudio and reaches the model on the
// next tick, so both steps are needed before the model is read.
TEST_F(PluginClass, TheHostsTransportReachesTheModelOnlyInAPlugin) {
    for (const auto api : {iplug::kAPIVST3, iplug::kAPIAPP}) {
        SCOPED_TRACE(api);
        auto plug = make(api);
        iplug::ITimeInfo time;
        time.transportIsRunning = true;
        time.tempo = 97.46;
        plug->SetTimeInfo(time);
        // Both channels share this buffer and it needs no initial content, since the plug-in only
        // writes silence into it.
        double buffer[4];
        double* outputs[2] = {buffer, buffer};
        plug->ProcessAudio(nullptr, outputs, 4);
        host.advance(5);
        const tarven::Model& model = Probe::model(*plug);
        if (api == iplug::kAPIAPP) {
            EXPECT_FALSE(model.transportPlaying);
            // In the standalone the tempo must still be that of a newly made Model.
            EXPECT_EQ(model.tempo, tarven::Model().tempo);
        } else {
            EXPECT_TRUE(model.transportPlaying);
            // The tempo arrives rounded to one decimal: 97.46 becomes 97.5.
            EXPECT_DOUBLE_EQ(model.tempo, 97.5);
        }
    }
}

// Matches a head at any position in the text, not just at the front, so a script that wraps a
// framework call inside other code is found too.
bool startsWithAny(const std::string& text, const std::vector<std::string>& heads) {
    for (const auto& h : heads)
        if (text.find(h) != std::string::npos) return true;
    return false;
}

TEST_F(PluginClass, TheFrameworksPagePushesSendNothing) {
    auto plug = make();
    // Names of the framework's calls into a page. None may appear in any script sent to it.
    const std::vector<std::string> framework = {"SCVFD", "SCMFD", "SAMFD", "SMMFD", "SPVFD"};
    host.openEditor(); // the framework's editor-open step pushes every parameter value
    const std::uint8_t data[2] = {1, 2};
    plug->SendControlValueFromDelegate(1, 0.5);
    plug->SendControlMsgFromDelegate(1, 2, 2, data);
    plug->SendArbitraryMsgFromDelegate(2, 2, data);
    plug->SendMidiMsgFromDelegate({0, 0x90, 60, 100});
    plug->SendParameterValueFromDelegate(3, 0.5, true);
    host.advance(5); // the opened page gets the model
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(host.scripts.empty());
    for (const auto& s : host.scripts) EXPECT_FALSE(startsWithAny(s, framework)) << s;
}

TEST_F(PluginClass, TheEditorLoadsThePageAndOpensAndClosesIt) {
    auto plug = make();
    EXPECT_TRUE(host.loadedFiles.empty()); // only once the web view exists
    host.openEditor();
    ASSERT_EQ(host.loadedFiles.size(), 1u);
    EXPECT_EQ(host.loadedFiles[0], plug->resourcesDir() + "/web/index.html");
    EXPECT_TRUE(InstanceProbe::pageOpen(Probe::instance(*plug)));
    host.advance(5);
    // The count after the first push is the baseline for the closed page below.
    const auto pushed = host.scripts.size();
    EXPECT_GT(pushed, 0u);
    host.closeEditor();
    EXPECT_FALSE(InstanceProbe::pageOpen(Probe::instance(*plug)));
    // A dirty model gives the next tick a reason to push, so an unchanged script count means the
    // closed page held it back.
    InstanceProbe::setModelDirty(Probe::instance(*plug), true);
    host.advance(5);
    EXPECT_EQ(host.scripts.size(), pushed); // a closed page is sent nothing
}

TEST_F(PluginClass, PageTextsGoToTheCoreAndOthersToTheFramework) {
    auto plug = make();
    host.openEditor();
    // Removes what opening the editor sent, so that the last script below belongs to the call.
    host.scripts.clear();
    // The program's own call is answered by its id.
    EXPECT_TRUE(host.postFromPage(R"({"msg":"TARVEN","id":7,"name":"fitHeight","args":[600]})"));
    ASSERT_FALSE(host.scripts.empty());
    EXPECT_NE(host.scripts.back().find("7"), std::string::npos);
    // The framework's parameter gesture from a page sets the value and tells the host.
    host.paramEvents.clear();
    EXPECT_TRUE(host.postFromPage(R"({"msg":"BPCFUI","paramIdx":5})"));
    EXPECT_TRUE(host.postFromPage(R"({"msg":"SPVFUI","paramIdx":5,"value":0.5})"));
    EXPECT_TRUE(host.postFromPage(R"({"msg":"EPCFUI","paramIdx":5})"));
    using E = FakePlugHost::ParamEvent;
    // The three page messages map one to one to the begin, set and end events.
    EXPECT_EQ(host.paramEvents, (std::vector<E>{{E::Begin, 5, 0}, {E::Set, 5, 0.5}, {E::End, 5, 0}}));
    EXPECT_DOUBLE_EQ(plug->getParam(5), 0.5);
    // A gesture on the page is not host automation, so it leaves no mark.
    EXPECT_FALSE(InstanceProbe::paramChanged(Probe::instance(*plug), 5));
    // Texts neither knows are dropped.
    for (const char* text : {"", "not json", "[1,2]", R"({"msg":"SPVFUI","paramIdx":500,"value":1})",
                             R"({"msg":"SPVFUI","paramIdx":5,"value":"x"})", R"({"msg":"other"})"}) {
        SCOPED_TRACE(text);
        // A false result means nobody took the text. Among the samples, index 500 is outside the
        // table and "x" is not a number, so the value set above must still stand afterwards.
        EXPECT_FALSE(host.postFromPage(text));
    }
    EXPECT_DOUBLE_EQ(plug->getParam(5), 0.5);
    // Calls the plug-in directly with a null text, which must be refused like the others.
    EXPECT_FALSE(plug->OnWebMessage(nullptr));
}

// A model apart from the defaults: selection, forwarding and an image.
void setModelApart(tarven::Model& model) {
    model.uiSelected = {1, 4};
    model.hostMidiIn = true;
    // Set as the current edit buffer. After a save and restore the tests find this image in the
    // model's project.
    model.current = tarven::test::sixGroupImage("Apart");
}

// 12 bytes followed by 8 for each of the 77 parameters, 628 in all. The state text starts at this
// offset, so a change in the number of parameters changes it.
constexpr int frameworkHeaderSize = 12 + 77 * 8;

TEST_F(PluginClass, StateRoundTripsBehindTheFrameworksHeader) {
    std::vector<std::uint8_t> saved;
    std::string text;
    {
        auto plug = make();
        setModelApart(Probe::model(*plug));
        // Taken from the model directly, so that the chunk's tail can be compared byte by byte
        // with it.
        text = Probe::model(*plug).saveState();
        iplug::IByteChunk chunk;
        ASSERT_TRUE(plug->SerializeState(chunk));
        saved = chunk.Bytes();
    }
    ASSERT_EQ(saved.size(), frameworkHeaderSize + text.size());
    // Behind the header, the state text as it is, no length, no terminator.
    EXPECT_EQ(std::string(saved.begin() + frameworkHeaderSize, saved.end()), text);
    const auto state = nlohmann::json::parse(text);
    EXPECT_EQ(state["stateVersion"], 2);

    auto plug = make();
    const iplug::IByteChunk chunk(saved);
    // The result is the position after the last byte used, here the end of the chunk.
    EXPECT_EQ(plug->UnserializeState(chunk, 0), static_cast<int>(saved.size()));
    const tarven::Model& model = Probe::model(*plug);
    EXPECT_EQ(model.uiSelected, (std::set<int>{1, 4}));
    EXPECT_TRUE(model.hostMidiIn);
    ASSERT_TRUE(model.project.has_value());
    EXPECT_EQ(model.project->name, "Apart");
    // Saving again gives the same text, so nothing was lost or added on the way.
    EXPECT_EQ(model.saveState(), text);

    // A chunk the framework did not write is refused and changes nothing.
    auto fresh = make();
    const std::string before = Probe::model(*fresh).saveState();
    // The plain state text without the header in front of it.
    const iplug::IByteChunk bare(std::vector<std::uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(fresh->UnserializeState(bare, 0), -1);
    EXPECT_EQ(Probe::model(*fresh).saveState(), before);
}

// Calls RestoreState directly, so no framework header is involved and four filler bytes stand in
// its place. Valid starts are therefore 4, and the other positions test the bounds. The model is
// set apart from its defaults first, so that a reset would show as well as a partial change.
TEST_F(PluginClass, RestoreStateRefusesWhatIsNotAStateAndLeavesTheModelAlone) {
    struct Case {
        const char* name;
        std::string bytes; // placed after four bytes of the framework's
        int startPos;
    };
    // The NUL case passes its length of 8 explicitly, since a string built from the bare literal
    // would end before the NUL. The bytes 0xff and 0xfe can never occur in UTF-8.
    const std::vector<Case> cases = {
        {"negative start", "{}", -3},           {"nothing after start", "", 4},
        {"start past the end", "{}", 40},       {"not UTF-8", "{\"uiSelected\":[3],\"x\":\"\xff\xfe\"}", 4},
        {"not JSON", "uiSelected=3", 4},        {"JSON but no object", "[3]", 4},
        {"cut short", "{\"uiSelected\":[3", 4}, {"a NUL inside", std::string("{\"uiSel\0", 8), 4},
    };
    auto plug = make();
    tarven::Model& model = Probe::model(*plug);
    setModelApart(model);
    const std::string before = model.saveState();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = {'h', 'e', 'a', 'd'};
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(plug->RestoreState(iplug::IByteChunk(bytes), c.startPos), -1);
        EXPECT_EQ(model.saveState(), before);
    }
    // A real state after the start is applied.
    const std::string state = R"({"hostMidiIn":false,"stateVersion":2,"uiSelected":[2]})";
    std::vector<std::uint8_t> bytes = {'h', 'e', 'a', 'd'};
    bytes.insert(bytes.end(), state.begin(), state.end());
    // The result is a position in the whole chunk, not the number of bytes read: the 4 bytes in
    // front are counted.
    EXPECT_EQ(plug->RestoreState(iplug::IByteChunk(bytes), 4), static_cast<int>(bytes.size()));
    EXPECT_EQ(model.uiSelected, (std::set<int>{2}));
    EXPECT_FALSE(model.hostMidiIn);
}

// Reads the normalized value of each parameter in index order, so two snapshots can be compared as
// a whole.
std::vector<double> hostValues(TarvenConfigurator& plug) {
    std::vector<double> values;
    for (int i = 0; i < plug.NParams(); ++i) values.push_back(plug.getParam(i));
    return values;
}

// The model as a synced instrument leaves it: an edit buffer, and the host's values following it.
void syncModel(TarvenConfigurator& plug) {
    tarven::Model& model = Probe::model(plug);
    model.current = tarven::test::sixGroupImage("Synced");
    model.synced = true;
    // Brings the host's values in line with the model at once, without waiting for a tick.
    Probe::instance(plug).syncParams();
}

TEST_F(PluginClass, AStateThatCannotBeReadIsRefusedAndMovesNoParameter) {
    EnvValue noInstrument("TARVEN_SIMULATE", nullptr); // nothing else moves the model meanwhile
    auto plug = make();
    syncModel(*plug);
    iplug::IByteChunk chunk;
    ASSERT_TRUE(plug->SerializeState(chunk));
    const std::vector<double> values = hostValues(*plug);
    const std::string before = Probe::model(*plug).saveState();
    // The stored host values are raised to their maximum before the state is spoiled. If a refused
    // state had its header applied all the same, the parameters would visibly jump.
    for (const auto& bad : tarven::test::badStates(tarven::test::withHostValuesAtMaximum(chunk.Bytes()))) {
        SCOPED_TRACE(bad.name);
        host.paramEvents.clear();
        EXPECT_EQ(plug->UnserializeState(iplug::IByteChunk(bad.bytes), 0), -1);
        // Ten ticks, so that a change applied late would show up too.
        host.advance(50);
        EXPECT_EQ(hostValues(*plug), values);
        EXPECT_TRUE(host.paramEvents.empty());
        EXPECT_EQ(Probe::model(*plug).saveState(), before);
    }
}

TEST_F(PluginClass, HostValuesStoredInTheStateAreNotApplied) {
    EnvValue noInstrument("TARVEN_SIMULATE", nullptr);
    // Covers a model without an edit buffer as well as a synced one, whose image decides the
    // host's values.
    for (const bool synced : {false, true}) {
        SCOPED_TRACE(synced);
        auto plug = make();
        if (synced) syncModel(*plug);
        iplug::IByteChunk chunk;
        ASSERT_TRUE(plug->SerializeState(chunk));
        const std::vector<double> values = hostValues(*plug);
        const iplug::IByteChunk maxed(tarven::test::withHostValuesAtMaximum(chunk.Bytes()));
        // The state itself is good and is accepted in full; only the altered values in its header
        // must have no effect.
        EXPECT_EQ(plug->UnserializeState(maxed, 0), maxed.Size());
        host.advance(50);
        EXPECT_EQ(hostValues(*plug), values) << "the host's values follow the model, not the header";
    }
}

TEST_F(PluginClass, TheAutomationTargetAndTheCoresTargetAgreeAfterARestore) {
    auto plug = make();
    host.changeParam(tarven::automationTargetParam, 0.5, iplug::kHost); // "Voice Group 3"
    host.advance(5);
    ASSERT_EQ(Probe::model(*plug).automationTarget, 2);
    iplug::IByteChunk saved;
    ASSERT_TRUE(plug->SerializeState(saved));
    // Moves the target away from the saved one, so the first plug-in has something to restore
    // while the new one starts from its default.
    host.changeParam(tarven::automationTargetParam, 0.0, iplug::kHost); // "Plugin selection"
    host.advance(5);

    auto fresh = make();
    for (TarvenConfigurator* restored : {plug.get(), fresh.get()}) {
        ASSERT_EQ(restored->UnserializeState(saved, 0), saved.Size());
        host.advance(5);
        const double target = restored->getParam(tarven::automationTargetParam);
        // Turns the normalized value back into a target: 0.5 * 6 = 3, less 1 is 2, and 0 gives -1.
        // The check is that parameter and model agree, whichever target the restore leaves.
        EXPECT_EQ(std::lround(target * 6) - 1, Probe::model(*restored).automationTarget);
    }
}

// In a plug-in the name comes from what the host says about itself: a known product is given in
// lower case without its version, others become "Unknown". The standalone ignores the product. The
// suffix is added when simulation is on.
TEST_F(PluginClass, TheHostNameCarriesTheSimulation) {
    struct Case {
        iplug::EAPI api;
        const char* simulate;
        const char* product; // null: the host never says
        std::string name;
    };
    const std::vector<Case> cases = {
        {iplug::kAPIAPP, "1", nullptr, "Standalone (simulated TARVEN)"},
        {iplug::kAPIAPP, "1", "Ardour", "Standalone (simulated TARVEN)"},
        {iplug::kAPIAPP, nullptr, nullptr, "Standalone"},
        {iplug::kAPIVST3, "1", nullptr, "Unknown (simulated TARVEN)"},
        {iplug::kAPIVST3, "1", "Ardour 7.3", "ardour (simulated TARVEN)"},
        {iplug::kAPICLAP, "", "Qtractor", "qtractor"},
        {iplug::kAPICLAP, "", "Some Host", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without simulation the MIDI transport stands idle: no tick runs here.
        EnvValue env("TARVEN_SIMULATE", c.simulate);
        auto plug = make(c.api);
        // The host identifies itself after construction, so the model's name has to be updated at
        // this point and not just in the constructor.
        if (c.product) host.identify(c.product);
        EXPECT_EQ(Probe::model(*plug).host, c.name);
        EXPECT_EQ(plug->isStandalone(), c.api == iplug::kAPIAPP);
    }
}

TEST_F(PluginClass, DestructionStopsTheTickFirst) {
    auto plug = make();
    // One timer drives the ticks, and the plug-in must remove it itself.
    EXPECT_EQ(host.timerCount(), 1u);
    host.advance(50); // ten ticks
    plug.reset();
    EXPECT_EQ(host.timerCount(), 0u);
    host.advance(50); // would tick a destroyed Instance if the timer were left
    EXPECT_EQ(host.plug(), nullptr);
}

TEST_F(PluginClass, OnlyTheStandaloneHasAUsbDevice) {
    auto plugin = make(iplug::kAPIVST3);
    EXPECT_EQ(plugin->usb(), nullptr);
    // Destroys the first plug-in before the host is switched to the standalone api for the next.
    plugin.reset();
    auto app = make(iplug::kAPIAPP);
    tarven::Usb* usb = app->usb();
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(app->usb(), usb); // made once
}

// The USB worker posts its results while the class goes: none may reach the destroyed Instance.
TEST(HostThreadsPluginClass, DestructionWhileTheUsbWorkerPosts) {
    // This test does not use the fixture, so it switches simulation on itself.
    EnvValue simulate("TARVEN_SIMULATE", "1");
    // The outcome depends on thread timing, so several rounds give the worker different points at
    // which to be interrupted.
    for (int round = 0; round < 10; ++round) {
        FakePlugHost host;
        host.api = iplug::kAPIAPP;
        auto plug = std::make_unique<TarvenConfigurator>(host.info());
        // Each callback holds a share of the counter, so it stays valid however long a callback is
        // kept. It is atomic because a callback run on the worker by mistake must still be counted
        // correctly.
        auto completed = std::make_shared<std::atomic<int>>(0);
        tarven::Usb* usb = plug->usb();
        // Far more requests than the wait below needs, so that results are still outstanding when
        // the plug-in is destroyed.
        for (int i = 0; i < 2000; ++i)
            usb->controlIn(3, 0, 6, [completed](bool, const std::vector<std::uint8_t>&, const std::string&) {
                ++*completed;
            });
        // Wait until results are arriving, then run some of them and go while the rest are posted.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (InstanceProbe::postedCount(Probe::instance(*plug)) < 2 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        // One tick runs posted results on this thread. Reading the count afterwards gives the
        // number that must not grow during destruction.
        host.advance(5);
        const int ran = completed->load();
        EXPECT_GT(ran, 0);
        plug.reset();
        EXPECT_EQ(completed->load(), ran); // dropped, never run
    }
}

} // namespace
