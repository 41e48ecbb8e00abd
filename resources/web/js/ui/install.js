// What an installation came to. The core reports the version the instrument came back with and
// forgets the image's own; the page keeps the image's version from the moment Install is confirmed,
// so that a return with another version is said as such.
let expected = '';

export function expectVersion(version) {
    expected = String(version || '');
}

// {text, ok} for the firmware update state's result, or null while there is none.
export function installOutcome(fw) {
    const result = typeof fw?.result === 'string' ? fw.result : '';
    if (!result) return null;
    const m = /^Firmware (\d+\.\d+\.\d+) installed$/.exec(result);
    // A file's own name stands in for the version when it does not hold one: nothing to compare.
    if (!m || !/^\d+\.\d+\.\d+$/.test(expected) || m[1] === expected) return { text: result, ok: true };
    return {
        text: `TARVEN is back, but with firmware ${m[1]}, not ${expected} (the image's version): the installation did not bring the new version. Install it again, or check the image.`,
        ok: false,
    };
}
