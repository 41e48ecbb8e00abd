#pragma once
// A session on the scripted link in front of a small preset store that lists, reads, writes, deletes
// and keeps settings like the instrument, so library, backup and restore ops run their whole course.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/backup_archive.h"
#include "model/base64.h"
#include "tests/session/session_fixture.h"

namespace tarven::test {

inline int slotOfSent(const Sent& s) {
    return s.a * 36 + s.b * 6 + s.c;
}

// The image of a preset named `name` that says it belongs to `slot`.
inline sysex::Bytes presetBytes(const std::string& name, int slot = 0) {
    PresetImage image = sampleImage(name, 2);
    image.header[0] = static_cast<std::uint8_t>(slot / 36);
    image.header[1] = static_cast<std::uint8_t>((slot / 6) % 6);
    image.header[2] = static_cast<std::uint8_t>(slot % 6);
    image.author = "Tester";
    return image.encode();
}

inline PresetImage decoded(const sysex::Bytes& bytes) {
    std::string error;
    auto image = PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);
    EXPECT_TRUE(image.has_value()) << error;
    return image.value_or(PresetImage{});
}

class StoreTest : public SessionTest {
protected:
    std::map<int, sysex::Bytes> images; // slot index -> bytes as stored
    sysex::Bytes settings;
    std::vector<int> writes; // slots written, in order
    std::set<int> dropped;   // slots whose writes are answered done but not stored
    int settingsWrites = 0;

    StoreTest() {
        const std::string text = "{\"brightness\":2}";
        settings.assign(text.begin(), text.end());
    }

    std::vector<LibraryEntry> listed() const {
        std::vector<LibraryEntry> out;
        for (const auto& [slot, bytes] : images) {
            std::string error;
            auto image = PresetImage::decode(bytes.data(), static_cast<int>(bytes.size()), error);
            LibraryEntry e = namedEntry(slot, image ? image->name : "?");
            if (image) {
                e.author = image->author;
                e.description = image->description;
                e.category = image->category;
            }
            e.empty = false;
            out.push_back(e);
        }
        return out;
    }

    // The settings answer: the blob packed as a whole, in 81-byte pieces.
    Replies settingsAnswer() const {
        const sysex::Bytes packed = sysex::pack7(settings);
        const std::size_t count = std::max<std::size_t>(1, (packed.size() + 80) / 81);
        Replies out;
        for (std::size_t i = 0; i < count; ++i) {
            sysex::Bytes p{static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>(i >> 7),
                           static_cast<std::uint8_t>(count & 0x7F), static_cast<std::uint8_t>(count >> 7)};
            const std::size_t begin = std::min(i * 81, packed.size());
            const std::size_t end = std::min(begin + 81, packed.size());
            p.insert(p.end(), packed.begin() + static_cast<long>(begin),
                     packed.begin() + static_cast<long>(end));
            out.push_back(Reply{frame(0x13, p), 5 + 2 * static_cast<int>(i)});
        }
        return out;
    }

    void scriptStore() {
        link.on(0x18, [this](const Sent&) { return chunked(0x18, 0, 0, 0, manifestBytes(listed())); });
        link.on(0x11, [this](const Sent& s) {
            const auto it = images.find(slotOfSent(s));
            return chunked(0x11, s.a, s.b, s.c, it == images.end() ? sysex::Bytes{} : it->second);
        });
        link.on(0x10, [this](const Sent& s) {
            if (!dropped.count(slotOfSent(s))) images[slotOfSent(s)] = s.joined();
            writes.push_back(slotOfSent(s));
            return Replies{Reply{frame(0x19), 40}};
        });
        link.on(0x1D, [this](const Sent& s) {
            images.erase(slotOfSent(s));
            return Replies{Reply{statusFrame(0x1D, 1), 4}, Reply{frame(0x19), 30}};
        });
        link.on(0x13, [this](const Sent&) { return settingsAnswer(); });
        link.on(0x12, [this](const Sent& s) {
            sysex::Bytes packed;
            for (const auto& chunk : s.chunks) packed.insert(packed.end(), chunk.begin() + 4, chunk.end());
            settings = sysex::unpack7(packed);
            ++settingsWrites;
            return Replies{};
        });
    }

    // Connected, handshake done, the preset list read and its breather over.
    void connectWithList() {
        scriptStore();
        handshake();
        EXPECT_TRUE(probe->gestureLibrary("manifest", nlohmann::json::object()));
        host.advance(700);
        ASSERT_TRUE(model.libraryLoaded);
    }

    // Labels of the queued ops, front first.
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& op : probe->queue()) out.push_back(op.label);
        return out;
    }

    static nlohmann::json slotJson(int bank, int sub, int preset) {
        return {{"bank", bank}, {"sub", sub}, {"preset", preset}};
    }
};

} // namespace tarven::test
