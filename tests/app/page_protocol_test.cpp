// The page protocol: envelope, calls and their exact reply scripts, the model push, the file calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "app/services.h"
#include "model/base64.h"
#include "tests/app/instance_fixture.h"
#include "tests/support/detached_work.h"
#include "tests/support/temp_dir.h"

namespace tarven::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Feeds page messages to an Instance as JSON text and compares what the shell records: reply
// scripts, model pushes and heights. A message is either left alone or taken; a taken one opens
// the page and is answered, at once or later, by a script that carries its id and calls the page's
// function only if that is defined. File calls go through a dialog replaced by the test, which
// answers at once or keeps the callback for later. Either way the instance may be gone or the page
// closed by then, and the answer has to be dropped.
std::string replyScript(int id, const std::string& text) {
    return "window.__tarvenReply&&__tarvenReply(" + std::to_string(id) + "," + text + ")";
}

class PageTest : public InstanceFixture {
protected:
    void SetUp() override { make(); }
};

TEST_F(PageTest, MessagesThatAreNotOursAreNotTaken) {
    const std::string texts[] = {
        "",
        "not json",
        "[\"TARVEN\"]",
        "\"TARVEN\"",
        R"({"name":"requestModel","id":1})",
        R"({"msg":"tarven","name":"requestModel","id":1})",
        R"({"msg":"TARVEN ","name":"requestModel","id":1})",
        R"({"msg":7,"name":"requestModel","id":1})",
        R"({"msg":["TARVEN"],"name":"requestModel","id":1})",
        R"({"msg":"TARVEN","name":"requestModel")", // cut off
    };
    // False hands the message back to the framework. The marker must be a string and match
    // exactly, so lower case, a trailing blank or an array around it is enough to refuse it, and a
    // refused message leaves no trace: no reply, and the page stays closed.
    for (const auto& text : texts) EXPECT_FALSE(instance->onMessage(text)) << text;
    EXPECT_TRUE(shell.scripts().empty());
    EXPECT_FALSE(InstanceProbe::pageOpen(*instance));
}

TEST_F(PageTest, ReplyScriptsByCall) {
    const std::string snapshot = pageJson(model().snapshotJson());
    struct Case {
        std::string message;
        std::string script;
    };
    // The id must be a whole number that fits an int, and negative ones count. A missing id, the
    // string "17", 1.5 and 99999999999, which is above 2147483647, are all answered under id 0.
    // Unknown or unnamed calls get null; a gesture or fitHeight gets true even when its arguments
    // are unusable.
    const Case cases[] = {
        {R"({"msg":"TARVEN","name":"requestModel"})", replyScript(0, snapshot)},
        {R"({"msg":"TARVEN","id":-3,"name":"requestModel"})", replyScript(-3, snapshot)},
        {R"({"msg":"TARVEN","id":12,"name":"requestLibrary"})",
         replyScript(12, pageJson(model().libraryJson()))},
        {R"({"msg":"TARVEN","id":13,"name":"requestChangelogs"})",
         replyScript(13, pageJson(model().changelogsJson()))},
        {R"({"msg":"TARVEN","id":14,"name":"noSuchCall","args":[1]})", replyScript(14, "null")},
        {R"({"msg":"TARVEN","id":15})", replyScript(15, "null")},
        {R"({"msg":"TARVEN","id":16,"name":5})", replyScript(16, "null")},
        {R"({"msg":"TARVEN","id":"17","name":"noSuchCall"})", replyScript(0, "null")},
        {R"({"msg":"TARVEN","id":1.5,"name":"noSuchCall"})", replyScript(0, "null")},
        {R"({"msg":"TARVEN","id":99999999999,"name":"noSuchCall"})", replyScript(0, "null")},
        {R"({"msg":"TARVEN","id":18,"name":"gesture","args":[{"type":"nothing we know"}]})",
         replyScript(18, "true")},
        {R"({"msg":"TARVEN","id":19,"name":"gesture"})", replyScript(19, "true")},
        {R"({"msg":"TARVEN","id":20,"name":"gesture","args":"not an array"})", replyScript(20, "true")},
        {R"({"msg":"TARVEN","id":21,"name":"fitHeight","args":[640.9]})", replyScript(21, "true")},
        {R"({"msg":"TARVEN","id":22,"name":"fitHeight"})", replyScript(22, "true")},
        {R"({"msg":"TARVEN","id":23,"name":"fitHeight","args":["700"]})", replyScript(23, "true")},
        {R"({"msg":"TARVEN","id":24,"name":"fitHeight","args":[720]})", replyScript(24, "true")},
        {R"({"msg":"TARVEN","id":25,"name":"fitHeight","args":[1e300]})", replyScript(25, "true")},
    };
    for (const auto& c : cases) {
        shell.clearScripts();
        EXPECT_TRUE(instance->onMessage(c.message)) << c.message;
        const auto scripts = shell.scripts();
        ASSERT_EQ(scripts.size(), 1u) << c.message;
        EXPECT_EQ(scripts[0], c.script) << c.message;
    }
    // Only numbers reach the shell: 640.9 loses its fraction, and 1e300 is held at INT_MAX because
    // converting a double outside the range of int is undefined. The missing argument and the
    // string "700" were answered with true but set no height.
    EXPECT_EQ(shell.heights, (std::vector<int>{640, 720, INT_MAX}));
    EXPECT_TRUE(InstanceProbe::pageOpen(*instance)); // a taken message opens the page
}

// `levels` arrays one inside the other.
std::string nestedArrays(int levels) {
    return std::string(static_cast<std::size_t>(levels), '[') +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST_F(PageTest, MessagesNestedPastAnyCallsNeedAreRefusedWithAnAnswerAndALogLine) {
    const std::string deep = nestedArrays(70000);
    struct Case {
        std::string message;
        int id;
    };
    // The deep value sits in a different place each time: as the arguments, inside one, under an
    // unknown call, in an extra field, and ahead of msg and id. The last shows that the envelope
    // is still read when it follows the part that is refused.
    const Case cases[] = {
        {R"({"msg":"TARVEN","id":31,"name":"gesture","args":)" + deep + "}", 31},
        {R"({"msg":"TARVEN","id":32,"name":"gesture","args":[{"type":"setParam","id":"cutoff","v":)" + deep +
             "}]}",
         32},
        {R"({"msg":"TARVEN","id":33,"name":"noSuchCall","args":[)" + deep + "]}", 33},
        {R"({"msg":"TARVEN","id":34,"name":"requestModel","extra":{"k":)" + deep + "}}", 34},
        {R"({"extra":)" + deep + R"(,"msg":"TARVEN","name":"fitHeight","id":35})", 35},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        shell.clearScripts();
        testing::internal::CaptureStderr();
        // Refused still means taken: the message is ours, so it is not handed back, and the page
        // gets null under the right id instead of waiting for an answer.
        EXPECT_TRUE(instance->onMessage(c.message));
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_NE(logged.find("Instance: page message refused: nested deeper than 32 levels"),
                  std::string::npos)
            << logged;
        const auto scripts = shell.scripts();
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0], replyScript(c.id, "null"));
    }
    EXPECT_TRUE(shell.heights.empty()) << "no call of a refused message runs";
    // Deep texts that are not ours stay the framework's; nesting a call may need is taken.
    EXPECT_FALSE(instance->onMessage(R"({"msg":"other","args":)" + deep + "}"));
    EXPECT_FALSE(instance->onMessage(deep));
    // Twenty arrays plus the message object around them make 21 levels, below the limit of 32.
    EXPECT_EQ(callText("gesture", json::parse(nestedArrays(20))), "true");
}

TEST_F(PageTest, TheModelIsPushedOnceAfterThePageOpens) {
    tick();
    EXPECT_TRUE(shell.pushes().empty()); // the page is closed
    instance->setPageOpen(true);
    tick();
    ASSERT_EQ(shell.pushes().size(), 1u);
    EXPECT_EQ(shell.pushes()[0], pageJson(model().snapshotJson()));
    EXPECT_FALSE(InstanceProbe::modelDirty(*instance));
    tick();
    EXPECT_EQ(shell.pushes().size(), 1u); // nothing changed

    instance->setPageOpen(false);
    // A change made while the page is closed is not kept for later. The flag can be dropped
    // because opening the page pushes the whole model anyway.
    InstanceProbe::setModelDirty(*instance, true);
    tick();
    EXPECT_EQ(shell.pushes().size(), 1u);
    EXPECT_FALSE(InstanceProbe::modelDirty(*instance)); // cleared while closed as well
    call("requestModel");
    EXPECT_TRUE(shell.replies().size() == 1u); // a message opens the page again, without a push
    EXPECT_EQ(shell.pushes().size(), 1u);
    // The page already counts as open since requestModel, but this call still asks for a push, so
    // the total goes from one to two.
    instance->setPageOpen(true);
    tick();
    EXPECT_EQ(shell.pushes().size(), 2u);
}

TEST_F(PageTest, InvalidUtf8InTheModelStillReachesThePage) {
    // FF can never occur in UTF-8, and C3 is the first byte of a pair that breaks off; the next
    // string ends in the middle of a three-byte character. The default dump() of nlohmann::json
    // throws on such text, so the bytes have to be replaced on the way out.
    model().port = "TARVEN \xFF\xC3";
    model().libraryStatus = "bad \xE2\x82";
    instance->setPageOpen(true);
    tick();
    ASSERT_EQ(shell.pushes().size(), 1u);
    const json pushed = json::parse(shell.pushes()[0]); // valid UTF-8 again
    EXPECT_NE(pushed.dump().find("TARVEN \xEF\xBF\xBD"), std::string::npos);
    const json reply = call("requestModel");
    EXPECT_TRUE(reply.is_object());
}

TEST_F(PageTest, NoteGesturesFeedTheHostMidiFilter) {
    clock.advance(1234);
    gesture({{"type", "note"}, {"note", 60}, {"on", true}});
    EXPECT_TRUE(InstanceProbe::noteHeld(*instance, 60));
    EXPECT_DOUBLE_EQ(InstanceProbe::notePressMs(*instance, 60), clock.now());
    clock.advance(10);
    gesture({{"type", "note"}, {"note", 60}}); // "on" absent: released
    EXPECT_FALSE(InstanceProbe::noteHeld(*instance, 60));
    EXPECT_DOUBLE_EQ(InstanceProbe::notePressMs(*instance, 60), clock.now());

    // Notes outside 0 to 127, notes that are not numbers and types spelled differently are
    // ignored, though the page still gets true. The last one differs: the note is valid, and an
    // unusable "on" makes it a release, whose time is recorded.
    for (const json& bad : {json{{"type", "note"}, {"note", 128}, {"on", true}},
                            json{{"type", "note"}, {"note", -1}, {"on", true}},
                            json{{"type", "note"}, {"note", "61"}, {"on", true}},
                            json{{"type", "Note"}, {"note", 62}, {"on", true}},
                            json{{"type", "note"}, {"note", 63}, {"on", "yes"}}}) {
        EXPECT_EQ(callText("gesture", json::array({bad})), "true");
    }
    EXPECT_FALSE(InstanceProbe::noteHeld(*instance, 61));
    EXPECT_FALSE(InstanceProbe::noteHeld(*instance, 62));
    EXPECT_FALSE(InstanceProbe::noteHeld(*instance, 63)); // "on" not a bool counts as off
    EXPECT_GT(InstanceProbe::notePressMs(*instance, 63), 0);
}

// ---------------------------------------------------------------------------------------------
// Opening addresses and the manual, with an opener that writes down its argument

class OpenerTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        record = dir.file("opened");
        dir.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
        fs::permissions(dir.path() / "bin" / "xdg-open", fs::perms::owner_all);
        oldPath = getEnvUtf8("PATH");
        ::setenv("PATH", ((dir.path() / "bin").string() + ":" + oldPath).c_str(), 1);
    }
    void TearDown() override {
        // Must come first: a thread still on its way to launching the opener would otherwise find
        // the restored PATH and start the real one.
        expectDetachedThreadsEnded();
        ::setenv("PATH", oldPath.c_str(), 1);
        PageTest::TearDown();
    }
    // The opened targets once n have arrived (or the wait gave up). Each opener is a detached
    // process of its own: their records arrive in either order.
    std::vector<std::string> opened(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<std::string> lines;
        for (;;) {
            lines.clear();
            std::string text = TempDir::read(record), line;
            // Counts only lines that end in a newline, so a record caught half written is left for
            // the next round.
            for (char c : text) {
                if (c == '\n') {
                    lines.push_back(line);
                    line.clear();
                } else {
                    line += c;
                }
            }
            if (lines.size() >= n || std::chrono::steady_clock::now() > deadline) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    TempDir dir;
    std::string record;
    std::string oldPath;
};

TEST_F(OpenerTest, OnlyWebAddressesAreOpened) {
    // The match is on the exact beginning: an upper-case scheme or a single slash is enough to
    // refuse the address. Each call answers true all the same, so only the record shows what was
    // opened.
    for (const char* url : {"javascript:alert(1)", "file:///etc/passwd", "HTTPS://upper.example/", "ftp://x/",
                            "https:/one-slash", ""})
        EXPECT_EQ(callText("openUrl", json::array({url})), "true") << url;
    EXPECT_EQ(callText("openUrl", json::array({42})), "true");
    EXPECT_EQ(callText("openUrl"), "true");
    EXPECT_EQ(callText("openUrl", json::array({"https://brenwick.example/a?b=1&c=2"})), "true");
    EXPECT_EQ(callText("openUrl", json::array({"http://brenwick.example/"})), "true");
    // Waits for the two accepted addresses, then compares the whole list, so that a refused one
    // that had been recorded would show up as an extra line. After sorting, the http address is
    // first because ':' comes before 's'.
    auto lines = opened(2);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"http://brenwick.example/", "https://brenwick.example/a?b=1&c=2"}));
}

TEST_F(OpenerTest, TheManualOpensLocallyElseOnTheWebIfThereIsOne) {
    shell.resources = dir.file("Resources");
    // Set when the program is built and may be empty, so both outcomes are covered: count is the
    // number of records expected so far, 0 after the first call without a web address and 1 with
    // one.
    const std::string web = TARVEN_MANUAL_URL;
    testing::internal::CaptureStderr();
    EXPECT_EQ(callText("openManual"), "true");
    const std::string logged = testing::internal::GetCapturedStderr();
    std::size_t count = 0;
    if (web.empty()) {
        // Nothing to open: the log says why.
        EXPECT_NE(logged.find("Instance: no manual to open: " + dir.file("Resources") +
                              "/manual/index.html is missing and no web manual address was built in"),
                  std::string::npos)
            << logged;
    } else {
        const auto lines = opened(++count);
        ASSERT_EQ(lines.size(), count);
        EXPECT_EQ(lines[0], web);
    }

    // Added between the calls: the local page is looked up again and wins over the web address.
    // Its record is last for certain, since any earlier one has already been waited for.
    dir.write("Resources/manual/index.html", "<html>");
    EXPECT_EQ(callText("openManual"), "true");
    const auto lines = opened(++count);
    ASSERT_EQ(lines.size(), count);
    EXPECT_EQ(lines.back(), dir.file("Resources") + "/manual/index.html");
}

// ---------------------------------------------------------------------------------------------
// File calls, with the dialogs answered by the test

class FileCallTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Answers within the call, so callText has its reply when it returns. during runs first
        // and may close the page or destroy the instance, so whatever the call does after the
        // dialog has to check for that.
        setDialogHandler([this](const DialogRequest& r) {
            requests.push_back(r);
            if (during) during();
            return answer;
        });
    }
    void TearDown() override {
        setDialogHandler({});
        PageTest::TearDown();
    }
    std::string b64(const std::string& s) {
        return base64Encode(std::vector<std::uint8_t>(s.begin(), s.end()));
    }

    TempDir dir;
    std::vector<DialogRequest> requests;
    std::string answer;
    std::function<void()> during; // runs while the dialog is "open"
};

TEST_F(FileCallTest, SaveFileWritesTheBytesAndSaysWhetherItWorked) {
    // Made here and never opened by a reader: opening such a pipe for writing normally blocks
    // until one appears.
    ASSERT_EQ(::mkfifo(dir.file("pipe.trvn").c_str(), 0600), 0);
    answer = dir.file("backup.trvn-backup");
    EXPECT_EQ(callText("saveFile", json::array({"TARVEN 2024.trvn-backup", b64("PK\x03\x04 zip")})), "true");
    EXPECT_EQ(TempDir::read(answer), "PK\x03\x04 zip");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].title, "Save TARVEN backup");
    EXPECT_EQ(requests[0].proposedName, "TARVEN 2024.trvn-backup");
    EXPECT_EQ(requests[0].patterns, std::vector<std::string>{"*.trvn-backup"});

    answer = dir.file("lead.trvn");
    // Without truncation the file would read "newer and longer content" after the three new bytes.
    dir.write("lead.trvn", "older and longer content");
    EXPECT_EQ(callText("saveFile", json::array({"Lead.trvn", b64("new")})), "true");
    EXPECT_EQ(TempDir::read(answer), "new"); // truncated
    EXPECT_EQ(requests.back().title, "Save TARVEN preset");

    struct Case {
        std::string path;
        const char* why;
    };
    // Each row is a different way to fail: no path chosen, a folder that does not exist, a device
    // that opens but refuses every write for lack of space, a folder in place of a file, and the
    // pipe. The page gets false, neither null nor silence.
    for (const Case& c : {Case{"", "cancelled"}, Case{dir.file("no/such/folder/x.trvn"), "no folder"},
                          Case{"/dev/full", "a device"}, Case{dir.path().string(), "a folder"},
                          Case{dir.file("pipe.trvn"), "a FIFO nobody reads: never waited on"}}) {
        answer = c.path;
        EXPECT_EQ(callText("saveFile", json::array({"x.trvn", b64(std::string(70000, 'x'))})), "false")
            << c.why;
    }
}

TEST_F(FileCallTest, TheProposedNameIsAPlainFileNameWithItsExtension) {
    struct Case {
        std::string asked;
        std::string proposed;
    };
    // Everything up to the last slash or backslash goes. Control characters, NUL and DEL become
    // underscores one for one, so newline and escape give two, while the bytes of UTF-8 letters
    // stay. When nothing but dots is left before the extension, a default name takes that place
    // and the extension is kept: "...trvn" becomes "TARVEN preset.trvn". The explicit length of 10
    // keeps the text after the NUL.
    const Case cases[] = {
        {"Lead.trvn", "Lead.trvn"},
        {"../../x.trvn", "x.trvn"},
        {"/home/someone/.config/autostart/evil.trvn", "evil.trvn"},
        {"..\\..\\win.trvn", "win.trvn"},
        {"backups/../TARVEN 2024.trvn-backup", "TARVEN 2024.trvn-backup"},
        {std::string("Le\0ad.trvn", 10), "Le_ad.trvn"},
        {"Bass\n\x1b[31mRed\x7f\t.trvn", "Bass__[31mRed__.trvn"},
        {"Caf\xC3\xA9.trvn", "Caf\xC3\xA9.trvn"},
        {"", "TARVEN preset"},
        {"..", "TARVEN preset"},
        {"a/../.trvn", "TARVEN preset.trvn"},
        {"...trvn", "TARVEN preset.trvn"},
        {"presets/", "TARVEN preset"},
        {"/.trvn-backup", "TARVEN backup.trvn-backup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        answer = dir.file("chosen");
        EXPECT_EQ(callText("saveFile", json::array({c.asked, b64("data")})), "true");
        ASSERT_FALSE(requests.empty());
        const DialogRequest& r = requests.back();
        EXPECT_EQ(r.proposedName, c.proposed);
        EXPECT_EQ(r.defaultExtension, fileExtension(c.proposed));
        EXPECT_EQ(r.patterns, std::vector<std::string>{"*." + fileExtension(c.proposed)});
        EXPECT_EQ(TempDir::read(answer), "data") << "written where the dialog said";
    }
    EXPECT_EQ(requests.back().title, "Save TARVEN backup");
}

TEST_F(FileCallTest, OpenFileTitlesAndFilters) {
    answer = "";
    struct Case {
        json args;
        std::string title;
        std::string pattern;
    };
    const Case cases[] = {
        {json::array(), "Open TARVEN preset", "*.trvn"},
        {json::array({".trvn-backup"}), "Open TARVEN backup", "*.trvn-backup"},
        {json::array({"trvn-backup"}), "Open TARVEN backup", "*.trvn-backup"},
        {json::array({"bin"}), "Open TARVEN firmware image", "*.bin"},
        {json::array({".bin"}), "Open TARVEN firmware image", "*.bin"},
        {json::array({7}), "Open TARVEN preset", "*.trvn"},
    };
    for (const auto& c : cases) {
        requests.clear();
        EXPECT_EQ(callText("openFile", c.args), "null") << c.args; // cancelled
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].kind, DialogRequest::Kind::Open);
        EXPECT_EQ(requests[0].title, c.title) << c.args;
        EXPECT_EQ(requests[0].patterns, std::vector<std::string>{c.pattern}) << c.args;
    }
}

TEST_F(FileCallTest, OpenFileAnswersTheBytesUpToTheLimit) {
    // The limit is inclusive: a file of exactly this size is read, one byte more gives null.
    const std::string atLimit(openFileLimit, 'a');
    answer = dir.write("sub/full.bin", atLimit);
    const std::string text = callText("openFile", json::array({"bin"}));
    // The exact text can be compared because nlohmann::json writes object keys in sorted order.
    // Only the file's own name is sent, without the folder.
    EXPECT_EQ(text, "{\"data\":\"" + b64(atLimit) + "\",\"name\":\"full.bin\"}");

    answer = dir.write("over.bin", atLimit + "a");
    EXPECT_EQ(callText("openFile", json::array({"bin"})), "null");
    answer = dir.write("empty.trvn", "");
    EXPECT_EQ(callText("openFile"), "null");
    answer = dir.file("missing.trvn");
    EXPECT_EQ(callText("openFile"), "null");
    answer = dir.path().string(); // a folder
    EXPECT_EQ(callText("openFile"), "null");
    // Neither has a size to check first: reading them would never end.
    ASSERT_EQ(::mkfifo(dir.file("pipe.trvn").c_str(), 0600), 0);
    answer = dir.file("pipe.trvn");
    EXPECT_EQ(callText("openFile"), "null");
    answer = "/dev/zero";
    EXPECT_EQ(callText("openFile"), "null");
}

TEST_F(FileCallTest, OpenFolderListsPresetFiles) {
    answer = "";
    EXPECT_EQ(callText("openFolder"), "null");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, DialogRequest::Kind::Folder);
    EXPECT_EQ(requests[0].title, "Import every TARVEN preset in a folder");

    fs::create_directories(dir.path() / "empty");
    answer = dir.file("empty");
    EXPECT_EQ(callText("openFolder"), "[]");

    // The extension matches in any case, and the name goes out as spelled; path is relative to the
    // chosen folder.
    dir.write("one/Pad.TRVN", "pad");
    answer = dir.file("one");
    EXPECT_EQ(callText("openFolder"),
              "[{\"data\":\"" + b64("pad") + "\",\"name\":\"Pad.TRVN\",\"path\":\"Pad.TRVN\"}]");

    for (int i = 0; i < 1500; ++i) dir.write("many/p" + std::to_string(i) + ".trvn", "x");
    answer = dir.file("many");
    const json list = json::parse(callText("openFolder"));
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), 1000u);
}

TEST_F(FileCallTest, ADialogThatOutlivesItsInstanceTouchesNothing) {
    answer = dir.write("x.trvn", "x");
    dir.write("folder/a.trvn", "a");
    // The instance is destroyed inside its own call, so after the dialog returns the call may
    // touch none of its members. Each make() below builds a new one for the next kind of dialog,
    // and the shell, which outlives them all, must have seen no reply.
    during = [this] { instance.reset(); }; // the host closed us while the dialog was open
    callText("openFile");
    make();
    answer = dir.file("saved.trvn");
    callText("saveFile", json::array({"saved.trvn", b64("data")}));
    EXPECT_FALSE(fs::exists(answer)); // nothing written for a gone Instance
    make();
    answer = dir.file("folder");
    callText("openFolder");
    EXPECT_EQ(instance, nullptr);
    EXPECT_TRUE(shell.replies().empty());
}

TEST_F(FileCallTest, AReplyWhileThePageIsClosedIsDropped) {
    answer = dir.write("x.trvn", "x");
    // The message itself opened the page; it closes again before the dialog answers, so there is
    // nobody left to reply to.
    during = [this] { instance->setPageOpen(false); };
    EXPECT_EQ(callText("openFile"), "");
    instance->setPageOpen(true);
    tick();
    EXPECT_EQ(shell.pushes().size(), 1u); // the reopened page gets the model at once
}

// Dialogs shown elsewhere, answered when the test closes them: the call returns at once and the
// page gets its answer later, while the core runs on.
class RoutedDialogTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // Keeps each callback and returns without an answer, so the call ends while its dialog is
        // still open.
        setDialogRoute([this](const DialogRequest& r, PathCallback done) {
            requests.push_back(r);
            open.push_back(std::move(done));
        });
    }
    void TearDown() override {
        setDialogRoute({});
        PageTest::TearDown();
    }
    // Takes the callback out of its slot before running it, so one dialog cannot be answered
    // twice; at() throws on an index that was never opened.
    void close(std::size_t i, const std::string& path) { std::exchange(open.at(i), {})(path); }

    TempDir dir;
    std::vector<DialogRequest> requests;
    std::vector<PathCallback> open;
};

TEST_F(RoutedDialogTest, TheAnswerComesWhenTheDialogClosesWhileTheCoreRunsOn) {
    instance->setPageOpen(true);
    EXPECT_EQ(callText("openFile", json::array(), 41), "") << "no answer while the dialog is open";
    EXPECT_EQ(callText("saveFile", json::array({"a.trvn", "ZGF0YQ=="}), 42), "");
    ASSERT_EQ(open.size(), 2u);
    tick();
    EXPECT_EQ(shell.pushes().size(), 1u) << "the model is pushed meanwhile";
    EXPECT_EQ(callText("requestLibrary", json::array(), 43), pageJson(model().libraryJson()));

    const std::string saved = dir.file("a.trvn");
    // Closed in the reverse order of opening: the replies follow the closing, 42 before 41, and
    // the id is what lets the page match them.
    close(1, saved);
    EXPECT_EQ(TempDir::read(saved), "data");
    close(0, "");
    const auto replies = shell.replies();
    ASSERT_GE(replies.size(), 3u);
    EXPECT_EQ(replies[replies.size() - 2].id, 42);
    EXPECT_EQ(replies[replies.size() - 2].json, "true");
    EXPECT_EQ(replies.back().id, 41);
    EXPECT_EQ(replies.back().json, "null");
}

TEST_F(RoutedDialogTest, AnAnswerAfterTheInstanceIsGoneTouchesNothing) {
    callText("saveFile", json::array({"a.trvn", "ZGF0YQ=="}));
    callText("openFolder");
    instance.reset();
    const std::string saved = dir.file("a.trvn");
    // The test still holds both callbacks after the instance is gone. Each must notice that before
    // it writes the chosen file, reads the folder or replies.
    close(0, saved);
    close(1, dir.path().string());
    EXPECT_FALSE(fs::exists(saved));
    EXPECT_TRUE(shell.replies().empty());
}

// ---------------------------------------------------------------------------------------------
// Helpers

TEST(PageHelpers, ArgumentsAndNames) {
    const json args = json::array({"a", 2, nullptr});
    EXPECT_EQ(jsonArg(args, 0), "a");
    EXPECT_EQ(jsonArg(args, 1), 2);
    EXPECT_TRUE(jsonArg(args, 3).is_null());
    // Only arrays have positions: a key "0" in an object does not count, and an index past the end
    // gives null rather than an error.
    EXPECT_TRUE(jsonArg(json::object({{"0", 1}}), 0).is_null());
    EXPECT_EQ(stringArg(args, 0), "a");
    EXPECT_EQ(stringArg(args, 1), "");
    EXPECT_EQ(stringArg(args, 9), "");
    EXPECT_EQ(stringArg(json("a"), 0), "");

    // The extension is what follows the last dot, so a.b.bin gives bin. A leading dot is not
    // special, and a trailing one leaves nothing.
    const std::pair<std::string, std::string> extensions[] = {{"x.trvn", "trvn"},
                                                              {"TARVEN 2024.trvn-backup", "trvn-backup"},
                                                              {"a.b.bin", "bin"},
                                                              {"none", ""},
                                                              {"dot.", ""},
                                                              {".hidden", "hidden"},
                                                              {"", ""}};
    for (const auto& [name, ext] : extensions) EXPECT_EQ(fileExtension(name), ext) << name;

    const std::pair<std::string, std::string> bases[] = {{"/home/a/x.trvn", "x.trvn"},
                                                         {"C:\\Users\\a\\y.trvn", "y.trvn"},
                                                         {"mixed/dir\\z.trvn", "z.trvn"},
                                                         {"plain.trvn", "plain.trvn"},
                                                         {"folder/", ""}};
    for (const auto& [path, base] : bases) EXPECT_EQ(fileBaseName(path), base) << path;
}

TEST(PresetFolderScan, KeepsPresetFilesInTheSizeRange) {
    TempDir dir;
    dir.write("a.trvn", "a");
    dir.write("B.TRVN", "b");
    dir.write("c.Trvn", "c");
    // Exactly at the limit is kept, one byte above is left out, and so is an empty file.
    dir.write("exact.trvn", std::string(folderFileLimit, 'e'));
    dir.write("big.trvn", std::string(folderFileLimit + 1, 'b'));
    dir.write("empty.trvn", "");
    dir.write(".trvn", "dot file");
    dir.write("x.trvn.bak", "backup");
    dir.write("notes.txt", "text");
    // A folder is not a preset even when its name ends like one, and the scan does not go into
    // subfolders.
    dir.write("sub.trvn/inner.trvn", "nested");
    dir.write("deeper/d.trvn", "nested");
    // Links are followed: the entry has the link's name and the one byte of its target.
    fs::create_symlink(dir.file("a.trvn"), dir.path() / "link.trvn");

    auto files = scanPresetFolder(dir.path().string(), 1000);
    std::map<std::string, std::size_t> found;
    for (const auto& f : files) found[f.path] = f.data.size();
    EXPECT_EQ(
        found,
        (std::map<std::string, std::size_t>{
            {"a.trvn", 1}, {"B.TRVN", 1}, {"c.Trvn", 1}, {"exact.trvn", folderFileLimit}, {"link.trvn", 1}}));
    EXPECT_TRUE(scanPresetFolder(dir.file("missing"), 1000).empty());
    EXPECT_TRUE(scanPresetFolder(dir.file("a.trvn"), 1000).empty()); // not a folder
    EXPECT_TRUE(scanPresetFolder(dir.path().string(), 0).empty());
}

} // namespace
} // namespace tarven::test
