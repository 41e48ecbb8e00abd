// The preset library: slot reads, writes, deletes, transfers and renames as queued ops, imports of one
// file or many, the copy that falls back to reading and writing the preset, the preset list these ops
// should leave behind, and stopping a long task.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>
#include <tuple>
#include <utility>

#include "model/base64.h"
#include "model/manifest.h"
#include "model/preset_image.h"
#include "session/device_session.h"

namespace tarven {

namespace {

// These commands carry the destination slot as their payload. predictSlotChange also tells a move,
// a swap and a copy apart by these values, so a copy made by transfer passes copyCommand there
// although it runs as a read and a write.
constexpr std::uint8_t moveCommand = 0x1A;
constexpr std::uint8_t swapCommand = 0x1C;
constexpr std::uint8_t copyCommand = 0x23;

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

// PresetImage::decode takes its length as an int, so a larger size is refused here before the cast
// could change it. Empty input is passed on with length 0.
std::optional<PresetImage> decodeBytes(const std::vector<std::uint8_t>& bytes, std::string& error) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        error = "the file is too large";
        return std::nullopt;
    }
    return PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);
}

// The first three header bytes hold the zero-based slot. Call this before encode(), or the encoded
// bytes still name the slot the preset came from.
void placeInSlot(PresetImage& image, const SlotAddress& slot) {
    image.header[0] = slot[0];
    image.header[1] = slot[1];
    image.header[2] = slot[2];
}

// Characters that common file systems refuse become "_"; trailing spaces go.
std::string cleanedName(std::string name) {
    // "Pad: A/B " becomes "Pad_ A_B". A name made of nothing but spaces ends up empty, and
    // slotReadDone then leaves it out of the export file name.
    for (char& ch : name)
        if (std::string_view("\"*/:<>?\\|").find(ch) != std::string_view::npos) ch = '_';
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

// A category number clamped to 0..127, fractions cut toward zero.
int categoryOf(const nlohmann::json& v) {
    // The value is limited to 127.0 before the cast, so a huge double cannot overflow the int, and
    // NaN fails d > 0 and gives 0. 3.9 gives 3, -2.5 gives 0 and 300.0 gives 127.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        return d > 0 ? static_cast<int>(std::trunc(std::min(d, 127.0))) : 0;
    }
    // Unsigned numbers get their own branch because one above the signed 64-bit range, read as
    // signed, would turn negative and clamp to 0 instead of 127.
    if (v.is_number_unsigned()) return static_cast<int>(std::min<std::uint64_t>(v.get<std::uint64_t>(), 127));
    return static_cast<int>(std::clamp<std::int64_t>(v.get<std::int64_t>(), 0, 127));
}

// A missing key or a value that is no string leaves out as it was. An empty string does set it, so
// slotMetaGesture can tell "make this empty" from "leave this alone".
void optionalString(const nlohmann::json& g, const char* key, std::optional<std::string>& out) {
    const auto it = g.find(key);
    if (it != g.end() && it->is_string()) out = it->get<std::string>();
}

} // namespace

// Returns true once a gesture is taken up here, even if it ends in an error status, and false for
// a type it does not know or a slot gesture without a valid address.
bool DeviceSession::gestureLibrary(const std::string& type, const nlohmann::json& g) {
    if (type == "manifest") {
        // Set even while disconnected: refreshListIfWanted and finishOp look at this flag later to
        // decide whether the list is read again.
        libraryWanted = true;
        if (transport.isConnected()) {
            listRetries = 0;
            requestManifest();
        }
        return true;
    }
    if (type == "slotImportBatch") {
        importBatch(g);
        return true;
    }
    static const char* const slotTypes[] = {"slotImport", "slotExport", "slotDelete", "slotCopy",
                                            "slotMove",   "slotSwap",   "slotMeta"};
    if (std::find(std::begin(slotTypes), std::end(slotTypes), type) == std::end(slotTypes)) return false;
    SlotAddress slot{};
    if (!slotFromJson(g, "bank", "sub", "preset", slot)) return false;

    if (type == "slotImport") {
        importOne(slot, g);
    } else if (type == "slotExport") {
        // No answer command is set: the op ends when slotReadDone calls finishOp. It is queued as
        // a plain op, not a task step, so it neither waits for a list read or breather nor starts
        // a breather.
        Op op;
        op.label = "reading " + slotLabel(slot);
        op.send = [this, slot] { sendSlotRead(slot); };
        op.answerTimeoutMs = 10000;
        op.maxRefusals = 3;
        enqueue(std::move(op));
    } else if (type == "slotDelete") {
        // The instrument's answer to 0x1D ends the op. Naming the slot makes finishOp mark it as
        // touched and drop what was expected of it, so no prediction from before the delete lives
        // on.
        Op op;
        op.label = "deleting " + slotLabel(slot);
        op.send = [this, slot] { transport.sendSysEx(0x1D, slot[0], slot[1], slot[2], {}); };
        op.answerCommand = 0x1D;
        op.completesOnAnswer = true;
        op.answerTimeoutMs = 3000;
        op.maxRefusals = 3;
        op.slots = {slotIndex(slot)};
        enqueueTask(std::move(op));
    } else if (type == "slotMeta") {
        slotMetaGesture(slot, g);
    } else {
        slotTransferGesture(type, slot, g);
    }
    return true;
}

// Readies the receiving state before the request goes out. finishOp clears readTarget, readDone
// and the assembler when the op ends, so they must be set anew for each read, and the assembler
// starts empty so that chunks of two reads do not mix.
void DeviceSession::sendSlotRead(const SlotAddress& slot) {
    readTarget = slot;
    // Only the transfer read names a destination; a target left by an earlier read that never
    // finished must not turn this read into a copy.
    copyTarget.reset();
    readDone = [this](const SlotAddress& from, std::vector<std::uint8_t> image) {
        slotReadDone(from, std::move(image));
    };
    slotAssembler.reset();
    transport.sendSysEx(0x11, slot[0], slot[1], slot[2], {});
}

void DeviceSession::sendSlotWrite(const SlotAddress& slot, const std::vector<std::uint8_t>& bytes) {
    sendChunked(transport, 0x10, slot[0], slot[1], slot[2], bytes);
}

void DeviceSession::refreshListIfWanted() {
    if (libraryWanted) scheduleManifest(0);
}

// Decodes the whole batch before queueing anything, so the counts and the "1 of n" labels are
// known from the start. Then it queues one write per readable preset and a closing op that reads
// the list once.
void DeviceSession::importBatch(const nlohmann::json& g) {
    if (!model.libraryTask.empty()) {
        libraryStatus("the " + model.libraryTask + " is still running", true);
        return;
    }
    if (!transport.isConnected()) {
        libraryStatus("no TARVEN connected", true);
        return;
    }
    struct Entry {
        SlotAddress slot;
        std::vector<std::uint8_t> bytes;
        std::string name;
        PresetImage image;
    };
    // If no file survives decoding, nothing is queued and no task starts.
    std::vector<Entry> entries;
    int skipped = 0;
    const auto files = g.find("files");
    if (files != g.end() && files->is_array()) {
        for (const auto& file : *files) {
            // An element that is no object has neither data nor a slot: it is skipped like one.
            const bool isObject = file.is_object();
            const std::string fileName = isObject ? file.value("fileName", std::string()) : std::string();
            const auto bytes = base64Decode(isObject ? file.value("data", std::string()) : std::string());
            std::string error;
            std::optional<PresetImage> image;
            SlotAddress slot{};
            // Without a valid slot the image stays empty, so a file with good data but no address
            // is skipped too.
            if (slotFromJson(file, "bank", "sub", "preset", slot)) image = decodeBytes(bytes, error);
            if (!image) {
                ++skipped;
                host.log("DeviceSession: import skips " + fileName + ": " + error);
                continue;
            }
            // The slot goes into the header first, so that the encoded bytes and the kept image
            // both name the new slot. The file name stands in where the preset has no name.
            placeInSlot(*image, slot);
            entries.push_back({slot, image->encode(), image->name.empty() ? fileName : image->name, *image});
        }
    }
    if (entries.empty()) {
        libraryStatus(skipped > 0 ? "none of the files is an TARVEN preset" : "no files to import", true);
        return;
    }

    // This state must be set before the first enqueue, which may start an op at once. With 10
    // files, 2 of them unreadable, n is 8 and importTask holds a total of 10 and 2 failures;
    // finishOp adds each write that fails.
    const int n = static_cast<int>(entries.size());
    importTask = {true, n + skipped, skipped};
    // Holds back the list refreshes that finishOp would schedule, since the closing op reads the
    // list for the whole batch.
    listRefreshSuppressed = true;
    for (int i = 0; i < n; ++i) {
        Entry& e = entries[static_cast<std::size_t>(i)];
        Op op;
        op.label = "writing " + inQuotes(e.name) + " into " + slotLabel(e.slot) + " (" +
                   std::to_string(i + 1) + " of " + std::to_string(n) + ")";
        op.completesOnDone = true;
        op.answerTimeoutMs = 12000;
        // Computed while e.bytes is still filled: the send function below moves the bytes away. A
        // value above 0 makes startOp end the op by this timer instead of waiting for an answer.
        op.fixedDurationMs = sendTimeEstimate(e.bytes);
        op.maxRefusals = 3;
        // One failed write is counted and the batch goes on; without this flag finishOp would drop
        // the rest of the queue.
        op.continueOnFailure = true;
        // finishOp drops the old expectations for this slot before it runs onDone, so what
        // expectWritten does there comes last.
        op.slots = {slotIndex(e.slot)};
        // The closing words are known at the end; importBatchClose puts them in.
        op.onDone = [this, slot = slotIndex(e.slot), image = std::move(e.image)] {
            expectWritten("import", slot, image);
        };
        op.send = [this, slot = e.slot, bytes = std::move(e.bytes)] { sendSlotWrite(slot, bytes); };
        enqueueTask(std::move(op));
    }
    // This op ends through finishListReadOp when the list read ends, not through an answer
    // command. onDone lifts the suppression on success; if the op fails for good, finishOp lifts
    // it in its error path.
    Op close;
    close.label = "reading the preset list";
    close.send = [this] { importBatchClose(); };
    close.answerTimeoutMs = 14000;
    close.maxRefusals = 3;
    close.completesOnListRead = true;
    close.onDone = [this] { listRefreshSuppressed = false; };
    enqueue(std::move(close));

    // Set after queueing so that the total can be taken from the queue. On an idle session 8
    // writes and the closing op give 9, and runNextOp works out taskDone as the total minus what
    // is still queued.
    model.libraryTask = "import";
    model.taskTotal = static_cast<std::int32_t>(queue.size());
    model.taskDone = 0;
    changed();
}

// Runs as the send function of the closing op, which is therefore the front of the queue. Changing
// the front's label here changes the final status: with a total of 10 and 3 failures it reads
// "import of 7 of 10 presets done".
void DeviceSession::importBatchClose() {
    if (!queue.empty()) {
        const int total = importTask.total;
        const int failures = importTask.failures;
        std::string label = "import of ";
        if (failures > 0) label += std::to_string(total - failures) + " of ";
        label += std::to_string(total) + (total == 1 ? " preset" : " presets");
        // Expectations noted during the batch carry the placeholder label "import"; they get the
        // final wording too.
        for (auto& e : expectations)
            if (e.task && e.label == "import") e.label = label;
        queue.front().label = std::move(label);
    }
    // Cleared before the list is requested, so a failing list read is not counted as one more
    // failed preset.
    importTask = {};
    libraryWanted = true;
    listRetries = 0;
    // The list is requested right below, so a refresh still pending is given up. Left set,
    // listRefreshPending would keep runNextOp from starting task steps.
    ++listGeneration;
    listRefreshPending = false;
    requestManifest();
}

// Queues two ops, the write and a list refresh behind it. An unreadable file ends with an error
// status and leaves the queue alone. If the write fails, finishOp drops the queue and the refresh
// with it.
void DeviceSession::importOne(const SlotAddress& slot, const nlohmann::json& g) {
    const auto bytes = base64Decode(g.value("data", std::string()));
    std::string error;
    auto image = decodeBytes(bytes, error);
    if (!image) {
        libraryStatus("not an TARVEN preset file (" + error + ")", true);
        return;
    }
    placeInSlot(*image, slot);
    const std::string name = image->name.empty() ? g.value("fileName", std::string()) : image->name;
    auto encoded = image->encode();

    Op write;
    write.label = "writing " + inQuotes(name) + " into " + slotLabel(slot);
    write.completesOnDone = true;
    write.answerTimeoutMs = 12000;
    // Must come before the lambda below, which moves the encoded bytes away.
    write.fixedDurationMs = sendTimeEstimate(encoded);
    write.maxRefusals = 3;
    write.slots = {slotIndex(slot)};
    write.send = [this, slot, encoded = std::move(encoded)] { sendSlotWrite(slot, encoded); };
    enqueueTask(std::move(write));

    // Nothing answers this op: startOp runs its send, which schedules the list read, and the 1 ms
    // timer then finishes it as a success. Being a plain op, it is not held up by the breather
    // after the write.
    Op refresh;
    refresh.label = "refreshing the preset list";
    refresh.send = [this] { refreshListIfWanted(); };
    refresh.fixedDurationMs = 1;
    refresh.maxRefusals = 3;
    enqueue(std::move(refresh));
}

// Queues a copy, move or swap as one command that names both slots. A missing destination, or one
// equal to the source, is dropped without a status.
void DeviceSession::slotTransferGesture(const std::string& type, const SlotAddress& from,
                                        const nlohmann::json& g) {
    SlotAddress to{};
    if (!slotFromJson(g, "toBank", "toSub", "toPreset", to) || from == to) return;
    const bool copy = type == "slotCopy";
    // Versions compare part by part: 1.0.9 is refused, 1.1.0 and 2.0.0 pass. While the firmware is
    // unknown the copy is tried anyway, and the fallback below takes over if it fails.
    if (copy && model.firmware &&
        std::tie(model.firmware->major, model.firmware->minor, model.firmware->patch) <
            std::make_tuple(1, 1, 0)) {
        libraryStatus("copying a slot needs firmware 1.1.0 or later", true);
        return;
    }
    const std::uint8_t command = copy ? copyCommand : type == "slotMove" ? moveCommand : swapCommand;
    const std::string verb = copy ? "copying " : command == moveCommand ? "moving " : "swapping ";
    const std::string label =
        verb + slotLabel(from) + (command == swapCommand ? " with " : " to ") + slotLabel(to);

    Op op;
    op.label = label;
    op.send = [this, command, from, to] {
        transport.sendSysEx(command, from[0], from[1], from[2], {to[0], to[1], to[2]});
    };
    // No slots are named on this op, so finishOp leaves the expectations for both slots alone and
    // predictSlotChange, run on success, replaces them.
    op.answerCommand = command;
    op.completesOnAnswer = true;
    op.answerTimeoutMs = 6000;
    op.maxRefusals = 3;
    op.refreshListAfter = true;
    op.onDone = [this, label, command, f = slotIndex(from), t = slotIndex(to)] {
        predictSlotChange(label, command, f, t);
    };
    if (copy) {
        // Firmware that cannot copy by itself still reads and writes presets: the copy is made by
        // reading the source and writing it into the destination, right away.
        op.fallback = [this, from, to] {
            // finishOp calls the fallback after removing the failed op and then runs whatever is
            // in front. push_front therefore makes this read the next op, ahead of gestures that
            // were queued meanwhile.
            Op read;
            read.label = "copying " + slotLabel(from) + " to " + slotLabel(to) + " by transfer";
            read.send = [this, from, to] {
                // The order matters: sendSlotRead clears copyTarget, so setting it first would
                // turn the copy into an export.
                sendSlotRead(from);
                copyTarget = to;
            };
            read.answerTimeoutMs = 10000;
            read.maxRefusals = 3;
            queue.push_front(std::move(read));
        };
    }
    enqueueTask(std::move(op));
}

// Called from slotReadDone while the transfer read is still the front op. It inserts into the
// queue directly, because enqueue would put the write behind ops that were already waiting.
void DeviceSession::queueCopyUpload(SlotAddress from, SlotAddress to, std::vector<std::uint8_t> image) {
    Op write;
    write.label = "writing the copy into " + slotLabel(to);
    write.completesOnDone = true;
    write.answerTimeoutMs = 12000;
    write.fixedDurationMs = sendTimeEstimate(image);
    write.maxRefusals = 3;
    // Set by hand because enqueueTask is bypassed; it makes the write wait for list reads and
    // breathers like other task steps.
    write.taskStep = true;
    // The label leaves out "by transfer" and the command is copyCommand, so the prediction matches
    // the one a copy by command makes. The lambda holds slot numbers, as the addresses are gone
    // when it runs.
    write.onDone = [this, label = "copying " + slotLabel(from) + " to " + slotLabel(to), f = slotIndex(from),
                    t = slotIndex(to)] { predictSlotChange(label, copyCommand, f, t); };
    write.send = [this, to, image = std::move(image)] { sendSlotWrite(to, image); };

    Op refresh;
    refresh.label = "refreshing the preset list";
    refresh.send = [this] { refreshListIfWanted(); };
    refresh.fixedDurationMs = 1;
    refresh.maxRefusals = 3;

    // Right behind the running transfer read, which its caller finishes next.
    const auto at = [this] { return queue.begin() + std::min<std::ptrdiff_t>(1, std::ssize(queue)); };
    // Both go to position 1, so the one inserted last comes first: read, write, refresh, then the
    // older ops. The position is worked out anew because an insert invalidates iterators.
    queue.insert(at(), std::move(refresh));
    queue.insert(at(), std::move(write));
}

// Takes a finished slot read to one of three ends: an entry in the backup, a copy into another
// slot, or an export file. Each path ends in one finishOp call, without which the queue would
// stand still.
void DeviceSession::slotReadDone(const SlotAddress& from, std::vector<std::uint8_t> image) {
    // An empty slot is counted but finished as a success, so the backup moves on to its next slot.
    if (backupTask.active) {
        // Stored as received: a backup keeps what the instrument holds, readable or not.
        if (image.empty())
            ++backupTask.emptyReads;
        else
            backupTask.entries.push_back({"preset_" + std::to_string(from[0]) + "_" +
                                              std::to_string(from[1]) + "_" + std::to_string(from[2]) +
                                              ".bin",
                                          std::move(image)});
        finishOp(true, "");
        return;
    }
    // copyTarget is cleared here because finishOp does not do it.
    if (image.empty()) {
        copyTarget.reset();
        finishOp(false, "the slot is empty");
        return;
    }
    std::string error;
    auto decoded = decodeBytes(image, error);
    if (!decoded) {
        copyTarget.reset();
        finishOp(false, "not a readable preset (" + error + ")");
        return;
    }
    // The upload is queued before finishOp, which then finds the write as the next op. The target
    // is copied out first because copyTarget is reset on the way.
    if (copyTarget) {
        const SlotAddress to = *copyTarget;
        placeInSlot(*decoded, to);
        queueCopyUpload(from, to, decoded->encode());
        copyTarget.reset();
        finishOp(true, "");
        return;
    }
    // File names count from 1 while slots count from 0: slot 0, 2, 5 holding "Pad/Lead" is
    // exported as "1-3-6 Pad_Lead.trvn".
    std::string name =
        std::to_string(from[0] + 1) + "-" + std::to_string(from[1] + 1) + "-" + std::to_string(from[2] + 1);
    const std::string cleaned = cleanedName(decoded->name);
    if (!cleaned.empty()) name += " " + cleaned;
    model.exportFileName = name + ".trvn";
    // The export holds the bytes as received; decoding served to check them and to get the name.
    // exportSeq rises after both fields are filled, so exporting the same slot twice still changes
    // the model.
    model.exportData = base64Encode(image);
    ++model.exportSeq;
    finishOp(true, "");
}

// Sends just the fields that are present, in up to two ops: name, author and category together,
// the description apart. With none of them nothing is queued.
void DeviceSession::slotMetaGesture(const SlotAddress& slot, const nlohmann::json& g) {
    std::optional<std::string> name, author, description;
    std::optional<int> category;
    optionalString(g, "name", name);
    optionalString(g, "author", author);
    optionalString(g, "description", description);
    if (const auto it = g.find("category"); it != g.end() && it->is_number()) category = categoryOf(*it);

    // The helper holds slot by reference because it is used within this call; the send function
    // runs later and so keeps its own copy.
    const auto metaOp = [this, &slot](const std::string& verb, std::vector<std::uint8_t> payload) {
        Op op;
        op.label = verb + slotLabel(slot);
        op.send = [this, slot, payload = std::move(payload)] {
            transport.sendSysEx(0x1B, slot[0], slot[1], slot[2], payload);
        };
        op.answerCommand = 0x1B;
        op.completesOnAnswer = true;
        op.answerTimeoutMs = 3000;
        // Ten refusals are followed by a resend each, 400 ms apart; the eleventh ends the op as
        // failed.
        op.maxRefusals = 10;
        op.slots = {slotIndex(slot)};
        return op;
    };
    if (name || author || category)
        enqueueTask(metaOp("renaming ", slotMetaPayload(name, category, std::nullopt, author)));
    if (description) {
        // The description always travels in a message of its own.
        Op op = metaOp("describing ", slotMetaPayload(std::nullopt, std::nullopt, description, std::nullopt));
        // One missing answer leads to a resend, the second one fails the op.
        op.timeoutRetries = 1;
        enqueueTask(std::move(op));
    }
}

// Works out what the list should show after a copy, move or swap that succeeded, and records an
// expectation for each changed slot whose new content is known. Slots are flat numbers: bank 1,
// sub 2, preset 3 is 36 + 12 + 3 = 51.
void DeviceSession::predictSlotChange(const std::string& label, std::uint8_t command, int from, int to) {
    const auto inRange = [](int i) { return i >= 0 && i < static_cast<int>(manifestSlotCount); };
    if (!model.libraryLoaded || !inRange(from) || !inRange(to)) return;
    // The prediction starts as a copy of the loaded list and is then carried on, so a second move
    // builds on the result of the first. Starting afresh also means that no slot counts as
    // touched.
    if (!predictedList) {
        predictedList.emplace();
        for (const auto& e : model.library) (*predictedList)[e.bank * 36 + e.sub * 6 + e.preset] = e;
        touchedSlots.clear();
    }
    auto& list = *predictedList;
    // Turns the flat number back into an address: 51 gives bank 51 / 36 = 1, sub 8 % 6 = 2 and
    // preset 51 % 6 = 3.
    const auto placed = [](LibraryEntry e, int index) {
        e.bank = static_cast<std::uint8_t>(index / 36);
        e.sub = static_cast<std::uint8_t>((index / 6) % 6);
        e.preset = static_cast<std::uint8_t>(index % 6);
        return e;
    };
    // Both entries and both known flags are taken before anything is written, since a swap
    // overwrites the destination first. A slot missing from the list counts as a blank entry.
    const LibraryEntry a = list.count(from) ? list[from] : LibraryEntry{};
    const LibraryEntry b = list.count(to) ? list[to] : LibraryEntry{};
    const bool knownFrom = !touchedSlots.count(from);
    const bool knownTo = !touchedSlots.count(to);

    // Each change pairs a slot with whether its new content is known. Content brings that
    // knowledge along: the destination takes it from the source, a swap crosses it over, and the
    // source of a move is known to be blank.
    std::vector<std::pair<int, bool>> changes;
    list[to] = placed(a, to);
    changes.emplace_back(to, knownFrom);
    if (command == swapCommand) {
        list[from] = placed(b, from);
        changes.emplace_back(from, knownTo);
    } else if (command == moveCommand) {
        list[from] = placed(LibraryEntry{}, from);
        changes.emplace_back(from, true);
    }
    // An older expectation for the slot goes in either case. If slot 51 was touched by a delete, a
    // copy from 51 to 60 marks 60 as touched too and expects nothing of it.
    for (const auto& [slot, known] : changes) {
        std::erase_if(expectations, [slot = slot](const Expectation& e) { return e.slot == slot; });
        if (known) {
            touchedSlots.erase(slot);
            expectations.push_back({label, slot, list[slot], listRequests});
        } else {
            touchedSlots.insert(slot);
        }
    }
}

// Stops a running backup, restore or import; with no task named it does nothing. The whole queue
// goes, including ops queued behind the task, and no onDone or fallback runs.
void DeviceSession::cancelTask() {
    if (model.libraryTask.empty()) return;
    // Copied because clearTaskProgress empties model.libraryTask before the closing words are
    // chosen.
    const std::string task = model.libraryTask;

    // With the generation raised, delayed starts, resends and time-outs of the stopped op see an
    // old number and return.
    clearTimer(opTimer);
    ++opGeneration;
    dropQueue();
    busy = waiting = false;
    model.libraryBusy = false;

    settingsReadPending = false;
    settingsChunks.clear();
    settingsReceived = 0;
    slotAssembler.reset();
    // A slot answer arriving after the stop must not become an export or a copy nobody asked for.
    readTarget.reset();
    copyTarget.reset();
    readDone = nullptr;
    pendingBackup.reset();
    resetTasks();
    listRefreshSuppressed = false;

    clearTaskProgress();
    if (task == "restore")
        model.libraryStatus = "restore stopped; the presets already written are in place";
    else if (task == "import")
        model.libraryStatus = "import stopped; the presets already written are in place";
    else
        model.libraryStatus = "backup stopped";
    model.libraryError = false;
    ++model.libraryStatusSeq;
    changed();
    // A restore or import may already have changed slots, so the list is read again. A backup just
    // reads and needs no refresh.
    if (task == "restore" || task == "import") {
        libraryWanted = true;
        scheduleManifest(500);
    }
}

} // namespace tarven
