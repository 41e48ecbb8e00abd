// The MIDI libraries' own messages: collected for calls made while a collection lives on the thread,
// printed as the libraries print them otherwise; and the questions whether a MIDI system is there.
#include "device/midi_libraries.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

using namespace tarven;

namespace {

// An ALSA configuration without a sequencer, which ALSA complains about on any machine, and a JACK
// server name that no server uses.
class MidiLibrariesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("ALSA_CONFIG_PATH", dir.write("asound.conf", "# no sequencer here\n").c_str(), 1);
        ::setenv("JACK_DEFAULT_SERVER", ("tarven-absent-" + std::to_string(::getpid())).c_str(), 1);
    }
    test::TempDir dir;
};

bool alsaOpens() {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return false;
    snd_seq_close(seq);
    return true;
}

bool jackOpens() {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("tarven-test", JackNoStartServer, &status);
    if (client) jack_client_close(client);
    return client != nullptr;
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& head) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(head, 0) == 0; });
}

TEST_F(MidiLibrariesTest, MessagesOfThisThreadAreCollectedAndPrintedAgainOnceTheCollectionEnds) {
    testing::internal::CaptureStderr();
    std::vector<std::string> outer, inner;
    {
        MidiLibraryMessages messages;
        EXPECT_FALSE(alsaOpens());
        {
            MidiLibraryMessages nested;
            EXPECT_FALSE(jackOpens());
            inner = nested.take();
        }
        outer = messages.take();
        EXPECT_TRUE(messages.take().empty());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(outer, (std::vector<std::string>{"ALSA: snd_seq_open_noupdate: Unknown SEQ default"}));
    EXPECT_TRUE(anyStartsWith(inner, "JACK: Cannot connect to server socket"))
        << testing::PrintToString(inner);
    EXPECT_FALSE(anyStartsWith(outer, "JACK: ")) << "the inner collection keeps its own";

    // Afterwards the libraries' own printers are back.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(alsaOpens());
    EXPECT_FALSE(jackOpens());
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("ALSA lib"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Cannot connect to server socket"), std::string::npos) << printed;
    EXPECT_FALSE(MidiLibraryMessages::add("nobody collects"));
}

TEST_F(MidiLibrariesTest, AMissingSystemIsFoundOutWithoutAWord) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(alsaSequencerOpens());
    EXPECT_FALSE(jackServerAnswers("tarven-test"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
