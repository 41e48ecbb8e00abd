// Reading the edit buffer and the preset list, writing an image into the edit buffer, and comparing
// the list read after library operations with what they should have done.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "session/device_session.h"

namespace tarven {

namespace {
// Reads the edit buffer and the preset list from the instrument chunk by chunk and puts the
// decoded result into the model. A read starts with requestSync or requestManifest; the incoming
// frames fill an assembler, and only a complete transfer is decoded. Generation numbers make
// superseded timers do nothing, and retry counters limit how often a read is repeated. Writes
// leave expectations behind, which the next list requested after them confirms or contradicts.
// beginSync compares the busy text with this constant to tell a plain read from an operation's own
// text.
const char* const readingScratchpad = "reading the scratchpad";
// listTimeout compares its text with this one to tell a list that never began from one that broke
// off.
const char* const listNotSent = "TARVEN did not send its preset list";
const char* const listIncomplete = "the preset list arrived incomplete";

// Two empty entries match whatever else they hold. The position is not compared, because
// checkExpectations has already matched the slot.
bool sameEntry(const LibraryEntry& x, const LibraryEntry& y) {
    if (x.empty || y.empty) return x.empty && y.empty;
    return x.name == y.name && x.description == y.description && x.author == y.author &&
           x.category == y.category;
}

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}
} // namespace

// Every call counts in syncRetries, which editBufferFrame sets back to 0 once it accepts an image
// or gives up. Callers that must wait first go through scheduleSync.
void DeviceSession::requestSync() {
    if (!transport.isConnected() || !model.firmware) return;
    // Chunks left from an earlier answer must not mix with the new one.
    editAssembler.reset();
    ++syncRetries;
    editReadBySlotFrames = !editorInterface();
    transport.sendSysEx(editorInterface() ? 0x24 : 0x17, 0, 0, 0, {});
    // A text set by an operation stays; the read shows its own only when nothing else is shown.
    if (model.busy.empty()) {
        model.busy = readingScratchpad;
        model.busyWait = false;
    }
    keepSelections = false;
    if (!model.readingScratchpad) {
        model.readingScratchpad = true;
        changed();
    }
    // Timers of an earlier request see another number and return. With a silent instrument and the
    // counter at 0, requests go out at 0, 2 and 4 s, and the third one's timer gives up at 12 s.
    const std::uint32_t generation = ++syncGeneration;
    later(8000, [this, generation] {
        if (generation != syncGeneration || !model.readingScratchpad) return;
        model.readingScratchpad = false;
        editReadBySlotFrames = false;
        model.busy.clear();
        changed();
    });
    later(2000, [this, generation] {
        if (generation != syncGeneration || !model.readingScratchpad) return;
        // Once a transfer has begun, asking again would throw away the chunks already collected.
        if (editAssembler.expected != 0 || syncRetries >= 3) return;
        host.log("DeviceSession: no answer to GET_EDIT_BUFFER, asking again");
        ++model.silentRetries;
        requestSync();
    });
}

// Only the latest schedule fires: a second call before the first is due replaces it, even with a
// shorter delay.
void DeviceSession::scheduleSync(int ms) {
    const std::uint32_t generation = ++syncScheduleGeneration;
    later(ms, [this, generation] {
        if (generation == syncScheduleGeneration) requestSync();
    });
}

// An operation's text replaces the plain reading text but not that of another operation. While a
// text stands, busyWait can be raised here but not lowered.
void DeviceSession::beginSync(const std::string& text, int ms, bool busyWait) {
    if (model.busy.empty()) {
        model.busy = text;
        model.busyWait = busyWait;
    } else if (model.busy == readingScratchpad) {
        model.busy = text;
        model.busyWait = model.busyWait || busyWait;
    } else if (busyWait) {
        model.busyWait = true;
    }
    if (text != readingScratchpad) {
        // The sound is being replaced: the edits it held cannot be undone any more.
        undoStack.clear();
        lastUndoKey.clear();
        undoGroupDeadline = 0;
        model.undo = 0;
    }
    scheduleSync(ms);
    changed();
}

// A one-byte payload is a refusal; anything else is a chunk. The model stays untouched until the
// last chunk is in and the image decodes.
void DeviceSession::editBufferFrame(const sysex::Frame& frame) {
    if (frame.payload.size() == 1) {
        // Not ready to send the buffer yet.
        if (syncRetries < 3) {
            scheduleSync(500);
        } else {
            // Starting again from 0 gives the next sync its full number of tries.
            syncRetries = 0;
            if (model.readingScratchpad) {
                model.readingScratchpad = false;
                model.busy.clear();
                changed();
            }
        }
        return;
    }
    if (!editAssembler.add(frame) || !editAssembler.complete()) return;
    const auto bytes = editAssembler.join();
    editAssembler.reset();
    editReadBySlotFrames = false;
    std::string error;
    auto image = PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);
    // Only an answer to 0x24 is read again. Any other bad image, or one after the third request,
    // falls through: busy is cleared, the error logged and the old image kept.
    if (!image && frame.command == 0x24 && syncRetries < 3) {
        host.log("DeviceSession: image rejected, reading again: " + error);
        scheduleSync(500);
        return;
    }
    syncRetries = 0;
    model.readingScratchpad = false;
    model.busy.clear();
    if (image) {
        // Copied before the image is applied, so that they can be put back afterwards.
        const auto lfo = model.selectedLfo;
        const auto source = model.selectedSource;
        model.applyPresetImage(std::move(*image));
        // requestSync clears this flag, so it has to be set after the request it is meant for.
        if (keepSelections) {
            model.selectedLfo = lfo;
            model.selectedSource = source;
            if (model.current) {
                auto& groups = model.current->groups;
                // The header bytes follow the restored selections, so image and model agree.
                // source is read with the same index and must be at least as long as lfo.
                for (std::size_t i = 0; i < groups.size() && i < lfo.size(); ++i) {
                    groups[i].header[7] = static_cast<std::uint8_t>(source[i]);
                    groups[i].header[8] = static_cast<std::uint8_t>(lfo[i]);
                }
            }
        }
        // While there are unsaved edits the reference stays as it was. This must come before dirty
        // is cleared below, since the state before the read decides.
        if (!model.dirty || !model.reference) model.reference = model.current;
        model.checkPending();
        model.connection = ConnectionState::Connected;
        if (!editorInterface()) model.dirty = false;
    } else {
        host.log("DeviceSession: image rejected: " + error);
    }
    changed();
}

// Bit 0 of the first payload byte tells whether the image was loaded, so the payload must not be
// empty. Once loaded, or when the resends are used up, the buffer is read back to show what the
// instrument really holds.
void DeviceSession::setEditBufferAnswer(const sysex::Frame& frame) {
    const bool loaded = (frame.payload[0] & 1) != 0;
    host.log(std::string("DeviceSession: SET_EDIT_BUFFER ") + (loaded ? "loaded" : "not loaded"));
    // One send and three resends make at most four attempts for an image.
    if (!loaded && !editImage.empty() && editResends < 3) {
        ++editResends;
        later(300, [this] {
            // The image may have been dropped during the 300 ms.
            if (editImage.empty()) return;
            sendChunked(transport, 0x25, editAddress[0], editAddress[1], editAddress[2], editImage);
        });
        return;
    }
    editImage.clear();
    beginSync(readingScratchpad, 400, false);
}

// The encoded bytes and their address are kept until setEditBufferAnswer is done with them,
// because a resend needs both.
void DeviceSession::sendEditBuffer(const PresetImage& image) {
    editImage = image.encode();
    editAddress = {image.header[0], image.header[1], image.header[2]};
    editResends = 0;
    sendChunked(transport, 0x25, editAddress[0], editAddress[1], editAddress[2], editImage);
}

void DeviceSession::sendChunked(Transport& transport, std::uint8_t command, std::uint8_t a, std::uint8_t b,
                                std::uint8_t c, const std::vector<std::uint8_t>& bytes) {
    transport.sendPaced(command, a, b, c, sysex::split(bytes));
}

int DeviceSession::sendTimeEstimate(const std::vector<std::uint8_t>& bytes) const {
    // The chunk count of sysex::split, without building the chunks.
    const std::size_t n = bytes.size();
    // Rounds up to chunks of 70 bytes, with at least one: 140 bytes give 2, 141 give 3. At a pace
    // of 20, 141 bytes come to 3 * 20 + 800 = 860.
    const std::size_t chunks = n > sysex::maxTransfer ? 0 : std::max<std::size_t>(1, (n + 69) / 70);
    return static_cast<int>(chunks) * transport.pace.load() + 800;
}

void DeviceSession::requestManifest() {
    if (!transport.isConnected()) return;
    listAssembler.reset();
    ++listRetries;
    // Counts all requests and is not reset here, unlike listRetries; checkExpectations uses it to
    // date an expectation.
    ++listRequests;
    transport.sendSysEx(0x18, 0, 0, 0, {});
    if (!model.readingPresetList) {
        model.readingPresetList = true;
        changed();
    }
    clearTimer(listTimer);
    armListTimer(listNotSent);
}

// Only the latest call fires. It resets listRetries, which the repeats from listTimeout do not, so
// each scheduled read gets three requests.
void DeviceSession::scheduleManifest(int ms) {
    const std::uint32_t generation = ++listGeneration;
    listRefreshPending = true;
    later(ms, [this, generation] {
        if (generation != listGeneration) return;
        listRefreshPending = false;
        listRetries = 0;
        requestManifest();
    });
}

void DeviceSession::armListTimer(const std::string& text) {
    listTimer = later(3000, [this, text] { listTimeout(text); });
}

void DeviceSession::listTimeout(const std::string& text) {
    // The timer has fired; -1 keeps manifestChunk from clearing or rearming it.
    listTimer = -1;
    if (listAssembler.complete()) return;
    if (listRetries < 3) {
        requestManifest();
        return;
    }
    listAssembler.reset();
    model.readingPresetList = false;
    breather();
    if (text == listNotSent) pendingBackup.reset();
    libraryStatus(text, true);
    finishListReadOp(false, text);
}

// Collects chunks until the list is complete, then replaces the library, checks the expectations,
// finishes the waiting operation and starts a postponed backup, in that order.
void DeviceSession::manifestChunk(const sysex::Frame& frame) {
    if (!listAssembler.add(frame)) return;
    if (!listAssembler.complete()) {
        // A gap of this length between chunks ends the transfer.
        if (listTimer >= 0) {
            // Each accepted chunk buys another 3 s, and from the first one on a timeout reports an
            // incomplete list.
            clearTimer(listTimer);
            armListTimer(listIncomplete);
        }
        return;
    }
    clearTimer(listTimer);
    const auto bytes = listAssembler.join();
    listAssembler.reset();
    model.readingPresetList = false;
    breather();

    // The table is 35,432 bytes; inflating stops well beyond that, whatever the stream claims.
    const auto inflated = rawInflate(bytes.data(), static_cast<int>(bytes.size()), maxPresetContainerSize);
    std::string error;
    auto entries = parseManifest(inflated, error);
    if (!entries) {
        // The old library and all expectations stay, so a later good list can still check them.
        libraryStatus("the preset list could not be read: " + error, true);
        finishListReadOp(false, "the preset list could not be read");
        return;
    }
    model.library = std::move(*entries);
    model.libraryLoaded = true;
    ++model.libraryVersion;
    const std::string mismatch = checkExpectations();
    changed();
    if (frontSent() && queue.front().completesOnListRead) finishOp(true, "");
    // After the op's closing words, which it corrects.
    if (!mismatch.empty()) libraryStatus(mismatch, true);
    if (pendingBackup) {
        // Moved out and reset before the call, so the reset cannot wipe a request stored during
        // it.
        const nlohmann::json request = std::move(*pendingBackup);
        pendingBackup.reset();
        gestureBackup("backup", request);
    }
}

// Returns an empty string when everything checked agrees. An expectation is checked against one
// list only and then dropped, whether it matched or not.
std::string DeviceSession::checkExpectations() {
    std::vector<Expectation> kept;
    std::vector<std::string> mismatches;
    std::string firstLabel;
    bool firstIsTask = false;
    for (auto& e : expectations) {
        // Recorded after the request that produced this list: the list may not show it yet.
        if (e.listRequests >= listRequests) {
            // Recorded at count 4, it is skipped for the list of request 4 and checked with that
            // of request 5.
            kept.push_back(std::move(e));
            continue;
        }
        const LibraryEntry* found = nullptr;
        // Slots count through bank, sub and preset: 5, 5, 5 is 5 * 36 + 5 * 6 + 5 = 215.
        for (const auto& entry : model.library) {
            if (entry.bank * 36 + entry.sub * 6 + entry.preset == e.slot) {
                found = &entry;
                break;
            }
        }
        if (found && sameEntry(*found, e.entry)) continue;
        std::string text = slotLabel(e.slot);
        text += found && !found->empty ? " holds " + inQuotes(found->name) : " is empty";
        text += e.entry.empty ? " (expected empty)" : " (expected " + inQuotes(e.entry.name) + ")";
        if (mismatches.empty()) {
            firstLabel = e.label;
            firstIsTask = e.task;
        }
        mismatches.push_back(std::move(text));
    }
    expectations = std::move(kept);
    // The prediction is still needed while a write is unconfirmed or an operation runs.
    if (expectations.empty() && !busy) {
        predictedList.reset();
        touchedSlots.clear();
    }
    if (mismatches.empty()) return "";
    std::string text =
        firstLabel + (firstIsTask ? " done, but the preset list shows "
                                  : " failed: TARVEN reported it done, but the preset list shows ");
    for (std::size_t i = 0; i < mismatches.size(); ++i) text += (i ? ", " : "") + mismatches[i];
    return text;
}

// Splits the slot the way checkExpectations joins it: 100 becomes bank 2, sub 4, preset 4, and 72
// + 24 + 4 is 100 again.
void DeviceSession::expectWritten(const std::string& taskLabel, int slot, const PresetImage& image) {
    LibraryEntry entry;
    entry.bank = static_cast<std::uint8_t>(slot / 36);
    entry.sub = static_cast<std::uint8_t>((slot / 6) % 6);
    entry.preset = static_cast<std::uint8_t>(slot % 6);
    entry.name = image.name;
    entry.description = image.description;
    entry.author = image.author;
    entry.category = image.category;
    // As the list shows it: a preset without texts and category reads as an empty slot.
    entry.empty =
        entry.name.empty() && entry.description.empty() && entry.author.empty() && entry.category == 0;
    if (predictedList) {
        (*predictedList)[slot] = entry;
        touchedSlots.erase(slot);
    }
    // A slot written twice must only be held to its latest content.
    std::erase_if(expectations, [slot](const Expectation& e) { return e.slot == slot; });
    expectations.push_back({taskLabel, slot, std::move(entry), listRequests, true});
}

void DeviceSession::clearPrediction() {
    predictedList.reset();
    touchedSlots.clear();
    expectations.clear();
}

} // namespace tarven
