// The operation queue on the scripted link: time-outs, refusals, failure policies, stale timers and
// re-entrant ops. The link is up but never answers the version request, so only the ops talk.
#include "tests/session/session_fixture.h"

using namespace tarven;
using namespace tarven::test;

namespace {

// Each test drives the session through the probe and moves the fake clock by hand, so a check at
// 499 ms and another after 1 ms more pin down the exact moment of an effect. What went out is
// counted on the link, and what the user would see is read from the model.
class QueueTest : public SessionTest {
protected:
    // The base constructor has already built the session and the probe, so the session is there to
    // see this connect.
    QueueTest() { link.connect(); }

    // An op that only records that it ran.
    Op recordingOp(const std::string& label, std::vector<std::string>& trace, int fixedMs = 10) {
        // The trace is captured by reference and must outlive the op, while the label is copied.
        // With no answer command and no completion flag set here, the fixed duration is what ends
        // the op.
        Op op;
        op.label = label;
        op.send = [&trace, label] { trace.push_back("send " + label); };
        op.fixedDurationMs = fixedMs;
        op.onDone = [&trace, label] { trace.push_back("done " + label); };
        return op;
    }
};

TEST_F(QueueTest, FixedDurationSucceedsWithoutAnswerAndArmsNoTimeout) {
    // The answer timeout of 100 ms is shorter than the fixed 500 ms on purpose: if it were armed
    // as well, it would run out long before the check at 499 ms.
    Op op = statusOp("writing", 0x10, 100);
    op.fixedDurationMs = 500;
    bool done = false;
    op.onDone = [&] { done = true; };
    probe->enqueue(std::move(op));
    // The clock has not moved yet, so enqueue itself must start an op on an idle queue and publish
    // its status.
    EXPECT_EQ(model.libraryStatus, "writing\u2026");
    EXPECT_TRUE(model.libraryBusy);
    host.advance(499);
    EXPECT_FALSE(done);
    EXPECT_TRUE(probe->busy());
    host.advance(1);
    EXPECT_TRUE(done);
    EXPECT_FALSE(probe->busy());
    EXPECT_FALSE(model.libraryBusy);
    EXPECT_EQ(model.libraryStatus, "writing done");
    EXPECT_FALSE(model.libraryError);
    EXPECT_EQ(link.count(0x10), 1);
}

TEST_F(QueueTest, TimeoutRetriesResendThenFail) {
    Op op = statusOp("deleting 1.1.1", 0x1D, 1000);
    // Two retries mean three sends, at 0, 1000 and 2000 ms, and the failure comes when the third
    // wait ends at 3000 ms. The last timeout must not send again.
    op.timeoutRetries = 2;
    probe->enqueue(std::move(op));
    host.advance(2999);
    EXPECT_EQ(link.count(0x1D), 3);
    EXPECT_TRUE(probe->busy());
    host.advance(1);
    EXPECT_EQ(link.count(0x1D), 3);
    EXPECT_FALSE(probe->busy());
    EXPECT_EQ(model.silentRetries, 2);
    // Both resends log the same line without a number, hence the count instead of a plain search.
    EXPECT_EQ(loggedCount("DeviceSession: no answer to deleting 1.1.1, sending it again"), 2);
    EXPECT_EQ(model.libraryStatus, "deleting 1.1.1 failed: no answer from TARVEN");
    EXPECT_TRUE(model.libraryError);
    EXPECT_TRUE(logged("DeviceSession: library: deleting 1.1.1 failed: no answer from TARVEN"));
}

TEST_F(QueueTest, BusyRefusalsAreCountedAndResent) {
    struct Case {
        // Number of refusals that are answered with a resend; one more ends the op, so at most
        // maxRefusals + 1 sends go out.
        int maxRefusals;
        std::vector<int> statuses; // answers to the successive sends
        int sends;
        std::string status;
        bool error;
    };
    // In the first case the sends leave at 0, 404, 808 and 1212 ms, each refused 4 ms later, and
    // the fourth refusal is final. With maxRefusals 0 the first refusal is final and the text
    // gives no number of times.
    const std::vector<Case> cases = {
        {3,
         {0, 0, 0, 0},
         4,
         "renaming 1.1.1 failed: TARVEN was busy and refused it 4 times; try it again in a moment",
         true},
        {3, {0, 0, 1}, 3, "renaming 1.1.1 done", false},
        {0, {0}, 1, "renaming 1.1.1 failed: TARVEN refused it", true},
        {1,
         {0, 0},
         2,
         "renaming 1.1.1 failed: TARVEN was busy and refused it 2 times; try it again in a moment",
         true},
    };
    for (const auto& c : cases) {
        // The session and link are shared by all cases, so the sent frames are cleared to make the
        // count below belong to one case.
        link.clearSent();
        std::vector<Replies> answers;
        for (int s : c.statuses)
            answers.push_back({Reply{statusFrame(0x1B, static_cast<std::uint8_t>(s)), 4}});
        link.on(0x1B, inTurn(answers));
        probe->enqueue(statusOp("renaming 1.1.1", 0x1B, 3000, c.maxRefusals));
        // Long enough for the slowest case, which ends at 1216 ms.
        host.advance(3000);
        EXPECT_EQ(link.count(0x1B), c.sends) << c.status;
        EXPECT_EQ(model.libraryStatus, c.status);
        EXPECT_EQ(model.libraryError, c.error);
        EXPECT_FALSE(probe->busy());
        // The counter has to be back at zero after success and failure alike, or the next case
        // would start with part of its allowance used.
        EXPECT_EQ(probe->busyRefusals(), 0);
    }
    // The logs are not cleared between cases. The number in brackets is the running refusal count,
    // and the first case alone reaches 3.
    EXPECT_TRUE(logged("DeviceSession: renaming 1.1.1 refused, sending it again (1)"));
    EXPECT_TRUE(logged("DeviceSession: renaming 1.1.1 refused, sending it again (3)"));
}

TEST_F(QueueTest, RefusalResendComes400MsLaterAndDuplicateRefusalsResendOnce) {
    // Every request is refused twice over; the second refusal must not schedule a second resend.
    link.on(0x1B, inTurn({{Reply{statusFrame(0x1B, 0), 4}, Reply{statusFrame(0x1B, 0), 6}},
                          {Reply{statusFrame(0x1B, 1), 4}}}));
    probe->enqueue(statusOp("renaming 1.1.1", 0x1B));
    // The first send is refused at 4 ms and again at 6 ms, so the resend is due at 404 ms, counted
    // from the first refusal. A second resend would be due at 406 ms, inside the 2000 ms that
    // follow, and would raise the count to 3.
    host.advance(403);
    EXPECT_EQ(link.count(0x1B), 1);
    host.advance(1);
    EXPECT_EQ(link.count(0x1B), 2);
    host.advance(2000);
    EXPECT_EQ(link.count(0x1B), 2);
    EXPECT_EQ(model.libraryStatus, "renaming 1.1.1 done");
}

TEST_F(QueueTest, FactoryResetRefusalIsFinalAndAcceptanceKeepsItsText) {
    model.factoryResetting = true;
    link.on(0x7A, always({Reply{statusFrame(0x7A, 0), 4}}));
    // Three refusals are allowed here, yet a single send is expected: a refused 0x7A is not
    // repeated, whatever maxRefusals says.
    probe->enqueue(statusOp("resetting TARVEN", 0x7A, 3000, 3));
    host.advance(3000);
    EXPECT_EQ(link.count(0x7A), 1);
    EXPECT_FALSE(model.factoryResetting);
    EXPECT_EQ(probe->factoryResetGeneration(), 1u);
    EXPECT_EQ(model.libraryStatus, "resetting TARVEN failed: TARVEN refused it");

    // The refusal cleared the flag, so it is set again for the accepted run. There it must survive
    // the end of the op, and the usual "done" text gives way to the restart message.
    model.factoryResetting = true;
    link.on(0x7A, always({Reply{statusFrame(0x7A, 1), 4}}));
    probe->enqueue(statusOp("resetting TARVEN", 0x7A));
    host.advance(10);
    EXPECT_EQ(model.libraryStatus, "factory reset done, TARVEN is restarting");
    EXPECT_FALSE(model.libraryError);
    EXPECT_TRUE(model.factoryResetting);
}

TEST_F(QueueTest, FallbackCountsAsSuccessAndItsReplacementRunsNext) {
    std::vector<std::string> trace;
    Op copy = statusOp("copying 1.1.1 to 2.1.1", 0x23, 1000);
    copy.onDone = [&] { trace.push_back("copy onDone"); };
    // The replacement goes straight to the front of the queue. Through enqueue it would land
    // behind "later" and the order checked below would be reversed.
    copy.fallback = [&] { probe->queue().push_front(recordingOp("by transfer", trace)); };
    probe->enqueue(std::move(copy));
    probe->enqueue(recordingOp("later", trace));
    host.advance(2000);
    // "copy onDone" is absent: the fallback takes the place of the failed op's onDone, and the
    // queue carries on instead of being dropped.
    EXPECT_EQ(trace,
              (std::vector<std::string>{"send by transfer", "done by transfer", "send later", "done later"}));
    EXPECT_TRUE(
        logged("DeviceSession: copying 1.1.1 to 2.1.1 failed (no answer from TARVEN), trying another way"));
    EXPECT_EQ(model.libraryStatus, "later done");
    EXPECT_FALSE(model.libraryError);
}

TEST_F(QueueTest, ContinueOnFailureCountsIntoTheActiveTask) {
    std::vector<std::string> trace;
    probe->importTask() = {true, 2, 0};
    Op first = statusOp("writing A", 0x10, 1000);
    // Without this flag or a fallback, the timeout at 1000 ms would drop "writing B" too, as
    // FailureDropsTheRestAndResetsTasks shows.
    first.continueOnFailure = true;
    probe->enqueue(std::move(first));
    probe->enqueue(recordingOp("writing B", trace));
    host.advance(1100);
    EXPECT_EQ(probe->importTask().failures, 1);
    EXPECT_TRUE(logged("DeviceSession: writing A failed: no answer from TARVEN"));
    EXPECT_EQ(trace, (std::vector<std::string>{"send writing B", "done writing B"}));
    // The success of B replaces the status, so the failure of A remains visible in the task's
    // failure count and in the log.
    EXPECT_EQ(model.libraryStatus, "writing B done");
}

TEST_F(QueueTest, FailureDropsTheRestAndResetsTasks) {
    std::vector<std::string> trace;
    // The task states are set by hand, with no real task behind them, so that the checks below can
    // see the failure reset each one.
    probe->backupTask().active = true;
    probe->importTask().active = true;
    probe->restoreTask() = {true, 3, 0, true};
    probe->listRefreshSuppressed() = true;
    model.busy = "writing";
    probe->enqueue(statusOp("reading 1.1.1", 0x11, 1000));
    probe->enqueue(recordingOp("second", trace));
    probe->enqueue(recordingOp("third", trace));
    // The read fails at 1000 ms. The two ops behind it need 10 ms each, so an empty trace after
    // 5000 ms means they were dropped and not merely late.
    host.advance(5000);
    EXPECT_TRUE(trace.empty());
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_FALSE(probe->busy());
    EXPECT_FALSE(model.libraryBusy);
    EXPECT_TRUE(model.busy.empty());
    EXPECT_FALSE(probe->backupTask().active);
    EXPECT_FALSE(probe->importTask().active);
    EXPECT_FALSE(probe->restoreTask().active);
    EXPECT_FALSE(probe->listRefreshSuppressed());
    EXPECT_EQ(model.libraryStatus, "reading 1.1.1 failed: no answer from TARVEN");
}

TEST_F(QueueTest, StaleTimersDoNothing) {
    // A refusal's resend timer after the op was finished by other means.
    link.on(0x1D, always({Reply{statusFrame(0x1D, 0), 4}}));
    // Refused at 4 ms, which puts the resend timer at 404 ms. The op is then ended by hand at 10
    // ms with that timer still pending.
    probe->enqueue(statusOp("deleting 1.1.1", 0x1D));
    host.advance(10);
    probe->finishOp(true, "");
    std::vector<std::string> trace;
    // Lasts 2000 ms so that it is still the running op when the old timer fires at 404 ms. A timer
    // that acted on whatever is in front would show as a second "send next".
    Op next = recordingOp("next", trace, 2000);
    probe->enqueue(std::move(next));
    host.advance(1000);
    EXPECT_EQ(link.count(0x1D), 1);
    EXPECT_EQ(trace, (std::vector<std::string>{"send next"}));

    // A start delay and an answer timeout armed before a reconnect.
    host.advance(2000);
    trace.clear();
    Op delayed = recordingOp("delayed", trace);
    delayed.startDelayMs = 500;
    probe->enqueue(std::move(delayed));
    // The link is back up before the 500 ms start delay runs out, so being disconnected cannot be
    // what stops the old timer. It has to notice that its op is gone.
    link.disconnect();
    link.connect();
    host.advance(1000);
    EXPECT_TRUE(trace.empty());
    EXPECT_TRUE(model.libraryStatus.empty());
}

TEST_F(QueueTest, DisconnectDropsTheQueueSilently) {
    std::vector<std::string> trace;
    model.libraryTask = "import";
    model.taskTotal = 2;
    probe->enqueue(statusOp("deleting 1.1.1", 0x1D, 1000));
    probe->enqueue(recordingOp("second", trace));
    link.disconnect();
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_FALSE(probe->busy());
    EXPECT_TRUE(model.libraryStatus.empty());
    EXPECT_FALSE(model.libraryError);
    EXPECT_TRUE(model.libraryTask.empty());
    EXPECT_EQ(model.taskTotal, 0);
    // Runs well past the 1000 ms answer timeout of the dropped op, which would otherwise report a
    // failure late.
    host.advance(5000);
    EXPECT_TRUE(trace.empty());
    EXPECT_TRUE(model.libraryStatus.empty());
}

TEST_F(QueueTest, RefusalsOfADroppedOpDoNotCountForTheNextOne) {
    link.on(0x1B, always({Reply{statusFrame(0x1B, 0), 4}}));
    probe->enqueue(statusOp("renaming 1.1.1", 0x1B));
    host.advance(10);
    // The op is now between its refusal at 4 ms and the resend due at 404 ms, so the disconnect
    // drops it with a count of 1.
    EXPECT_EQ(probe->busyRefusals(), 1);
    link.disconnect();
    link.connect();
    // With no refusals allowed, the first one is final. The text without a number of times shows
    // that the count of the dropped op was not carried over.
    probe->enqueue(statusOp("renaming 1.1.2", 0x1B, 3000, 0));
    host.advance(10);
    EXPECT_EQ(model.libraryStatus, "renaming 1.1.2 failed: TARVEN refused it");
}

TEST_F(QueueTest, EnqueueWhileDisconnectedFailsAtOnceAndResetsEveryTask) {
    link.disconnect();
    probe->backupTask().active = true;
    probe->restoreTask().active = true;
    probe->importTask().active = true;
    probe->listRefreshSuppressed() = true;
    bool ran = false;
    Op op = statusOp("deleting 1.1.1", 0x1D);
    // Neither callback may run: the op did not succeed, and a fallback would have no link to work
    // with either.
    op.onDone = [&] { ran = true; };
    op.fallback = [&] { ran = true; };
    probe->enqueue(std::move(op));
    EXPECT_TRUE(probe->queue().empty());
    EXPECT_FALSE(probe->busy());
    EXPECT_FALSE(ran);
    // Unlike a disconnect, which empties the queue without a word, asking for an op with no link
    // is reported as an error. The clock is not moved, so all of this happens inside enqueue.
    EXPECT_EQ(model.libraryStatus, "no TARVEN connected");
    EXPECT_TRUE(model.libraryError);
    EXPECT_FALSE(probe->backupTask().active);
    EXPECT_FALSE(probe->restoreTask().active);
    EXPECT_FALSE(probe->importTask().active);
    EXPECT_FALSE(probe->listRefreshSuppressed());
    EXPECT_EQ(link.count(0x1D), 0);
}

TEST_F(QueueTest, OpsMayChangeTheQueueFromSendAndOnDone) {
    std::vector<std::string> trace;
    Op first = recordingOp("first", trace);
    // Enqueuing from within send must only append: "first" is still running and the new op has to
    // wait for it to end.
    first.send = [&] {
        trace.push_back("send first");
        probe->enqueue(recordingOp("appended by send", trace));
    };
    first.onDone = [&] {
        trace.push_back("done first");
        // Right behind the front op, which is already gone: runs next.
        auto& q = probe->queue();
        q.insert(q.begin(), recordingOp("inserted by onDone", trace));
    };
    probe->enqueue(std::move(first));
    host.advance(100);
    // The op inserted by onDone overtakes the one appended earlier by send, because it was put at
    // the front. Three ops of 10 ms fit easily into the 100 ms.
    EXPECT_EQ(trace, (std::vector<std::string>{"send first", "done first", "send inserted by onDone",
                                               "done inserted by onDone", "send appended by send",
                                               "done appended by send"}));
}

TEST_F(QueueTest, AnOpThatWasNotSentIgnoresDoneAndStatusFrames) {
    // A delete answers its status at 4 ms and a done frame at 30 ms. The write behind it waits for the
    // breather; that done frame must not complete it unsent.
    link.on(0x1D, always({Reply{statusFrame(0x1D, 1), 4}, Reply{frame(0x19), 30}}));
    link.on(0x10, always({Reply{frame(0x19), 50}}));
    Op del = statusOp("deleting 1.1.1", 0x1D);
    probe->enqueueTask(std::move(del));
    Op write;
    write.label = "writing \"A\" into 1.1.2";
    write.send = [this] { link.sendPaced(0x10, 0, 0, 1, sysex::split({1, 2, 3})); };
    write.completesOnDone = true;
    write.answerTimeoutMs = 12000;
    // The done frame ends this op 50 ms after the send, long before these 5000 ms, so with
    // completesOnDone set the fixed duration does not hold it back.
    write.fixedDurationMs = 5000;
    bool written = false;
    write.onDone = [&] { written = true; };
    probe->enqueueTask(std::move(write));

    host.advance(100);
    EXPECT_EQ(link.count(0x10), 0);
    EXPECT_FALSE(written);
    EXPECT_TRUE(probe->busy());
    // Busy and waiting at once: the write is at the front of the queue but has not been sent, so a
    // done frame cannot belong to it.
    EXPECT_TRUE(probe->waiting());
    // The done frame restarted the breather at 30 ms: the write goes out at 530 ms.
    host.advance(429);
    EXPECT_EQ(link.count(0x10), 0);
    host.advance(1);
    EXPECT_EQ(link.count(0x10), 1);
    // Sent at 530 ms and answered 50 ms later, so the write is still open at 579 ms and complete
    // at 580 ms.
    host.advance(49);
    EXPECT_FALSE(written);
    host.advance(1);
    EXPECT_TRUE(written);
    EXPECT_EQ(model.libraryStatus, "writing \"A\" into 1.1.2 done");

    // The same during a start delay: an early status of the same command is not an answer.
    Op delayed = statusOp("deleting 1.1.3", 0x1D);
    delayed.startDelayMs = 1000;
    probe->enqueue(std::move(delayed));
    link.deliver(statusFrame(0x1D, 1), 10);
    link.deliver(frame(0x19), 20);
    host.advance(500);
    EXPECT_TRUE(probe->busy());
    // The one 0x1D frame is that of the first delete. The early frames at 10 and 20 ms neither
    // finished the delayed op nor made it start sooner.
    EXPECT_EQ(link.count(0x1D), 1);
    // Reaches 1010 ms after the enqueue: the op is sent at 1000 ms and its own status arrives at
    // 1004 ms.
    host.advance(510);
    EXPECT_EQ(link.count(0x1D), 2);
    EXPECT_FALSE(probe->busy());
    EXPECT_EQ(model.libraryStatus, "deleting 1.1.3 done");
}

TEST_F(QueueTest, TaskStepsWaitForListReadsAndBreathers) {
    std::vector<std::string> trace;
    model.libraryTask = "import";
    model.taskTotal = 3;
    // Holds back the first step although nothing else is queued. The model must already show the
    // library as busy while it waits.
    model.readingPresetList = true;
    probe->enqueueTask(recordingOp("one", trace));
    probe->enqueueTask(recordingOp("two", trace));
    probe->enqueueTask(recordingOp("three", trace));
    EXPECT_TRUE(probe->waiting());
    EXPECT_TRUE(model.libraryBusy);
    EXPECT_TRUE(trace.empty());
    model.readingPresetList = false;
    // Clearing the flag by hand does not wake the queue, so the breather is started here and its
    // end at 500 ms sends the first step.
    probe->breather();
    host.advance(499);
    EXPECT_TRUE(trace.empty());
    host.advance(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"send one"}));
    EXPECT_EQ(model.taskDone, 0);
    // Covers the 10 ms of "one" and the next 500 ms pause. Progress counts finished steps, which
    // is why it was still 0 right after the send.
    host.advance(10 + 500);
    EXPECT_EQ(model.taskDone, 1);
    host.advance(2000);
    // Three ops with a send and a done entry each.
    EXPECT_EQ(trace.size(), 6u);
    // An emptied queue clears the task progress.
    EXPECT_TRUE(model.libraryTask.empty());
    EXPECT_EQ(model.taskTotal, 0);
    EXPECT_EQ(model.libraryStatus, "three done");
}

TEST_F(QueueTest, SuccessWithListRefreshWaitsForTheTaskStepsToEnd) {
    std::vector<std::string> trace;
    probe->libraryWanted() = true;
    Op copy = recordingOp("copying", trace);
    copy.refreshListAfter = true;
    // Set by hand because the op goes in through plain enqueue.
    copy.taskStep = true;
    probe->enqueue(std::move(copy));
    probe->enqueueTask(recordingOp("moving", trace));
    host.advance(20);
    // "copying" ended at 10 ms, but "moving" is still queued, so the wish for a new list is
    // remembered and no 0x18 goes out yet.
    EXPECT_TRUE(probe->refreshAfterQueue());
    EXPECT_EQ(link.count(0x18), 0);
    host.advance(600);
    EXPECT_FALSE(probe->refreshAfterQueue());
    // "moving" runs from 510 to 520 ms. The refresh has by now passed from waiting for the queue
    // to a timer of its own, and the single list request follows within the next 300 ms.
    EXPECT_TRUE(probe->listRefreshPending());
    host.advance(300);
    EXPECT_EQ(link.count(0x18), 1);
}

} // namespace
