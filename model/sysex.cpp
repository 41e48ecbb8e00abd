/*
 * Builds and checks the 7-bit frame bodies of the protocol and carries 8-bit data through them in
 * chunks. Outgoing data goes through split, which packs each piece with pack7 behind a four-byte
 * index and count header; encode puts the header bytes and the checksum around a payload. Incoming
 * bodies go through parse, and an Assembler gathers the resulting frames until complete() holds
 * and join() can return the data. Chunk 0 opens a transfer, so it has to reach the Assembler
 * before the others.
 */
#include "model/sysex.h"

#include "model/build_config.h"

namespace tarven::sysex {

Bytes encode(std::uint8_t command, std::uint8_t a, std::uint8_t b, std::uint8_t c, const Bytes& payload) {
    Bytes out(payload.size() + 9);
    std::uint8_t* w = out.data();
    w[0] = build::manufacturerId[0];
    w[1] = build::manufacturerId[1];
    w[2] = build::manufacturerId[2];
    w[3] = 0x01;
    w[4] = command & 0x7F;
    w[5] = a & 0x7F;
    w[6] = b & 0x7F;
    w[7] = c & 0x7F;
    std::uint8_t sum = 0;
    for (int i = 0; i < 8; ++i) sum ^= w[i];
    const std::uint8_t* r = payload.data();
    const std::size_t n = payload.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t v = r[i] & 0x7F;
        w[8 + i] = v;
        sum ^= v;
    }
    // XOR over the whole body, this byte included, now gives 0, which is the test parse makes.
    w[8 + n] = sum & 0x7F;
    return out;
}

std::optional<Frame> parse(const std::uint8_t* body, int length) {
    // Nine bytes are eight header bytes plus the checksum, so the shortest valid body has an empty
    // payload.
    if (body == nullptr || length < 9) return std::nullopt;
    if (body[0] != build::manufacturerId[0] || body[1] != build::manufacturerId[1] ||
        body[2] != build::manufacturerId[2])
        return std::nullopt;
    if ((body[3] & 0x7F) != 0x01) return std::nullopt;
    std::uint8_t sum = 0;
    for (int i = 0; i < length; ++i) sum ^= body[i];
    if ((sum & 0x7F) != 0) return std::nullopt;
    Frame f;
    f.command = body[4] & 0x7F;
    f.a = body[5] & 0x7F;
    f.b = body[6] & 0x7F;
    f.c = body[7] & 0x7F;
    f.payload.assign(body + 8, body + length - 1);
    return f;
}

Bytes pack7(const std::uint8_t* data, std::size_t length) {
    // One extra byte per started group of 7: 70 bytes become 80, and 8 bytes become 10.
    Bytes out(length + (length + 6) / 7);
    std::uint8_t* w = out.data();
    for (std::size_t g = 0; g < length; g += 7) {
        const std::size_t n = length - g < 7 ? length - g : 7;
        std::uint8_t* high = w++;
        std::uint8_t bits = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t v = data[g + i];
            // Bit i of the lead byte holds the top bit of the group's byte i, so 0x80 at i = 2
            // sets 0x04.
            bits |= static_cast<std::uint8_t>((v >> 7) << i);
            *w++ = v & 0x7F;
        }
        *high = bits;
    }
    return out;
}

Bytes unpack7(const std::uint8_t* data, std::size_t length) {
    // Every full group of 8 yields 7; a trailing partial group of k bytes yields k - 1.
    const std::size_t tail = length % 8;
    Bytes out(length / 8 * 7 + (tail ? tail - 1 : 0));
    std::uint8_t* w = out.data();
    std::size_t pos = 0;
    while (pos < length) {
        const std::uint8_t high = data[pos++];
        for (int j = 0; j < 7 && pos < length; ++j, ++pos)
            *w++ = static_cast<std::uint8_t>(data[pos] | (((high >> j) & 1) << 7));
    }
    return out;
}

std::vector<Bytes> split(const Bytes& data) {
    std::size_t count = (data.size() + chunkData - 1) / chunkData;
    // Empty data still gives one chunk with just a header, so an empty result can mean nothing but
    // too much data.
    if (count < 1) count = 1;
    if (count > maxChunks) return {};
    std::vector<Bytes> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = i * chunkData;
        const std::size_t end = begin + chunkData < data.size() ? begin + chunkData : data.size();
        // Index and count go low 7 bits first: a count of 200 is written as 0x48, 0x01.
        Bytes chunk{static_cast<std::uint8_t>(i & 0x7F), static_cast<std::uint8_t>((i >> 7) & 0x7F),
                    static_cast<std::uint8_t>(count & 0x7F), static_cast<std::uint8_t>((count >> 7) & 0x7F)};
        const Bytes packed = pack7(data.data() + begin, end - begin);
        chunk.insert(chunk.end(), packed.begin(), packed.end());
        out.push_back(std::move(chunk));
    }
    return out;
}

bool Assembler::add(const Frame& frame) {
    const Bytes& p = frame.payload;
    if (p.size() < 4) return false;
    // Fields are 7-bit on the wire; masking keeps a crafted count within 16,383 chunk slots.
    const std::int32_t index = ((p[1] & 0x7F) << 7) | (p[0] & 0x7F);
    const std::int32_t n = ((p[3] & 0x7F) << 7) | (p[2] & 0x7F);
    const std::int32_t count = n <= 1 ? 1 : n;
    // A chunk 0 after anything was received starts a new transfer and drops the old pieces, so the
    // duplicate test below concerns later indexes.
    if (index == 0 && received > 0) reset();
    if (expected == 0) {
        if (index != 0) return true;
        expected = count;
        chunks.assign(static_cast<std::size_t>(count), std::nullopt);
        a = frame.a;
        b = frame.b;
        c = frame.c;
    }
    if (count != expected || index >= expected) return false;
    auto& slot = chunks[static_cast<std::size_t>(index)];
    if (slot) return true;
    slot = unpack7(p.data() + 4, p.size() - 4);
    ++received;
    return true;
}

// Missing chunks are skipped without notice, so call this once complete() is true.
Bytes Assembler::join() const {
    std::size_t total = 0;
    for (const auto& c : chunks)
        if (c) total += c->size();
    Bytes out;
    out.reserve(total);
    for (const auto& c : chunks)
        if (c) out.insert(out.end(), c->begin(), c->end());
    return out;
}

void Assembler::reset() {
    expected = 0;
    received = 0;
    chunks.clear();
}

} // namespace tarven::sysex
