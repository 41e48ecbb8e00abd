// Readers of the snapshot that never throw: a view asks for what it needs with a fallback, so a
// snapshot with missing or odd fields still draws.
export const obj = (x) => (x !== null && typeof x === 'object' && !Array.isArray(x) ? x : {});
export const arr = (x) => (Array.isArray(x) ? x : []);
export const num = (x, fallback = 0) => (typeof x === 'number' && Number.isFinite(x) ? x : fallback);
export const int = (x, fallback = 0) => Math.trunc(num(x, fallback));
export const str = (x, fallback = '') => (typeof x === 'string' ? x : fallback);
export const bool = (x) => x === true;

// The voice groups as objects, always six.
export function groupsOf(s) {
    const groups = arr(obj(s).groups);
    return Array.from({ length: 6 }, (_, i) => obj(groups[i]));
}

const isGroupIndex = (g) => Number.isInteger(g) && g >= 0 && g < 6;

// The first edit target, or the first selected group, or group 0.
function firstTargetOf(s) {
    const ui = obj(obj(s).ui);
    return arr(ui.targets).find(isGroupIndex) ?? arr(ui.selected).find(isGroupIndex) ?? 0;
}

// The edit targets, or the first selected group, or group 0.
export function targetsOf(s) {
    const t = arr(obj(obj(s).ui).targets).filter(isGroupIndex);
    return t.length ? t : [firstTargetOf(s)];
}

// The group the editor shows: the first edit target (one empty group, always the same, when the
// snapshot has none there). Every view asks at every push: it makes nothing new.
const noGroup = Object.freeze({});
export function editedGroupOf(s) {
    const g = arr(obj(s).groups)[firstTargetOf(s)];
    return g !== null && typeof g === 'object' && !Array.isArray(g) ? g : noGroup;
}

export function selectedOf(s) {
    return arr(obj(obj(s).ui).selected).filter(isGroupIndex);
}

// A parameter's entry in a group's params: the edited value "v" and the stored value "o" (the same
// for bare values).
export function paramValue(raw) {
    if (typeof raw === 'number') return { v: raw, o: raw, known: true };
    const o = obj(raw);
    if (typeof o.v === 'number') return { v: o.v, o: num(o.o, o.v), known: true };
    return { v: 0, o: 0, known: false };
}

// Whether the group's sound is in the snapshot (the edit buffer holds it). Many views ask at every
// push: it stops at the first key (a snapshot's objects are plain).
export function hasSound(group) {
    for (const _ in obj(group.params)) return true;
    return false;
}

// Whether two snapshots are the same in the named fields (the store keeps a part's identity from push
// to push while it is the same).
export function fieldsSame(...fields) {
    return (a, b) =>
        (a === null || a === undefined) === (b === null || b === undefined) && fields.every((f) => obj(a)[f] === obj(b)[f]);
}
