// Slot addresses: index 0..215 = bank * 36 + sub * 6 + preset; labels are 1-based ("1.2.3").

export const SLOTS = 216;

export const slotIndex = (bank, sub, preset) => bank * 36 + sub * 6 + preset;

export const slotTriple = (index) => ({
    bank: Math.floor(index / 36),
    sub: Math.floor(index / 6) % 6,
    preset: index % 6,
});

export const slotLabel = (index) => {
    const t = slotTriple(index);
    return `${t.bank + 1}.${t.sub + 1}.${t.preset + 1}`;
};

// "1.2.3" -> index, or -1 when the text names no slot.
export function parseSlot(text) {
    const m = /^\s*([1-6])\.([1-6])\.([1-6])\s*$/.exec(String(text || ''));
    return m ? slotIndex(m[1] - 1, m[2] - 1, m[3] - 1) : -1;
}

// The library reply's entries keyed by slot index.
export function entriesBySlot(library) {
    const map = new Map();
    for (const e of (library && Array.isArray(library.entries) && library.entries) || []) {
        const i = slotIndex(e.bank | 0, e.sub | 0, e.num | 0);
        if (i >= 0 && i < SLOTS) map.set(i, e);
    }
    return map;
}

export const quoted = (name) => `"${name}"`;

// What a slot holds, in words for a confirmation.
export const slotWords = (index, entry) =>
    entry && !entry.empty
        ? `${slotLabel(index)} ${quoted(entry.name || 'unnamed')}`
        : `${slotLabel(index)} (empty)`;
