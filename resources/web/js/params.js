// The page's description of the 76 sound parameters of a voice group, in the program's row order:
// key (as in the snapshot's "params" and the "setParam" gestures), label, module, controller number,
// control type, modulation destination (-1 none), default 7-bit value (-1 none), LFO (-1 none) and
// the labels of a list. A test checks it row by row against the program's own table.
function row(key, label, module, cc, type, dest, defaultValue, lfo, labels = []) {
    return Object.freeze({ key, label, module, cc, type, dest, defaultValue, lfo, labels: Object.freeze(labels) });
}

export const params = Object.freeze([
    row('extIn', 'Ext In', 'exciter', 14, 'toggle', -1, -1, -1),
    row('wave', 'Wave', 'exciter', 15, 'continuous', 0, -1, -1),
    row('exciterKbReset', 'KB Reset', 'exciter', 16, 'toggle', -1, -1, -1),
    row('freqCoarse', 'Coarse Freq', 'exciter', 17, 'continuous', 3, -1, -1),
    row('freqFine', 'Fine Freq', 'exciter', 18, 'continuous', 3, 63, -1),
    row('noiseRate', 'Noise S&H Rate', 'exciter', 19, 'continuous', 1, -1, -1),
    row('waveNoiseMix', 'Wave / Noise Mix', 'exciter', 20, 'continuous', 2, -1, -1),
    row('exciterLevel', 'Level', 'exciter', 21, 'continuous', 4, -1, -1),
    row('onsetDelay', 'Onset Delay', 'envelope', 22, 'continuous', 5, -1, -1),
    row('attack', 'Attack', 'envelope', 23, 'continuous', 6, -1, -1),
    row('decay', 'Decay', 'envelope', 24, 'continuous', 7, -1, -1),
    row('sustain', 'Sustain', 'envelope', 25, 'continuous', -1, -1, -1),
    row('release', 'Release', 'envelope', 26, 'continuous', -1, -1, -1),
    row('range', 'Envelope Range', 'envelope', 27, 'list', -1, -1, -1, ['Short', 'Medium', 'Long']),
    row('hold', 'Hold', 'envelope', 28, 'toggle', -1, -1, -1),
    row('legato', 'Legato', 'envelope', 29, 'toggle', -1, -1, -1),
    row('loop', 'Loop', 'envelope', 30, 'toggle', -1, -1, -1),
    row('inputFilter', 'Input Filter', 'resonator', 31, 'continuous', 8, -1, -1),
    row('feedbackFilter', 'Feedback Filter', 'resonator', 40, 'continuous', 9, -1, -1),
    row('invert', 'Invert', 'resonator', 41, 'toggle', -1, -1, -1),
    row('feedback', 'Feedback', 'resonator', 43, 'continuous', 10, -1, -1),
    row('glide', 'Glide', 'resonator', 5, 'continuous', 11, -1, -1),
    row('fineTune', 'Fine Tune', 'resonator', 46, 'continuous', 12, 64, -1),
    row('noteOffset', 'Note Offset', 'resonator', 47, 'continuous', -1, 64, -1),
    row('dryWet', 'Dry / Wet', 'resonator', 48, 'continuous', 13, -1, -1),
    row('panning', 'Panning', 'resonator', 10, 'continuous', 14, 64, -1),
    row('resonatorLevel', 'Level', 'resonator', 7, 'continuous', 15, -1, -1),
    row('lfoType1', 'LFO 1 Wave', 'lfo', 49, 'list', -1, -1, 0, ['Sine', 'Triangle', 'Ramp', 'Square']),
    row('lfoType2', 'LFO 2 Wave', 'lfo', 59, 'list', -1, -1, 1, ['Sine', 'Triangle', 'Ramp', 'Square']),
    row('lfoType3', 'LFO 3 Wave', 'lfo', 75, 'list', -1, -1, 2, ['Sine', 'Triangle', 'Ramp', 'Square']),
    row('lfoType4', 'LFO 4 Wave', 'lfo', 86, 'list', -1, -1, 3, ['Sine', 'Triangle', 'Ramp', 'Square']),
    row('lfoRandomRate1', 'LFO 1 Random Rate', 'lfo', 50, 'continuous', 19, -1, 0),
    row('lfoRandomRate2', 'LFO 2 Random Rate', 'lfo', 60, 'continuous', 23, -1, 1),
    row('lfoRandomRate3', 'LFO 3 Random Rate', 'lfo', 76, 'continuous', 27, -1, 2),
    row('lfoRandomRate4', 'LFO 4 Random Rate', 'lfo', 87, 'continuous', 31, -1, 3),
    row('lfoAmplitude1', 'LFO 1 Amplitude', 'lfo', 51, 'continuous', 18, -1, 0),
    row('lfoAmplitude2', 'LFO 2 Amplitude', 'lfo', 61, 'continuous', 22, -1, 1),
    row('lfoAmplitude3', 'LFO 3 Amplitude', 'lfo', 77, 'continuous', 26, -1, 2),
    row('lfoAmplitude4', 'LFO 4 Amplitude', 'lfo', 88, 'continuous', 30, -1, 3),
    row('lfoSmooth1', 'LFO 1 Smooth', 'lfo', 52, 'toggle', -1, -1, 0),
    row('lfoSmooth2', 'LFO 2 Smooth', 'lfo', 62, 'toggle', -1, -1, 1),
    row('lfoSmooth3', 'LFO 3 Smooth', 'lfo', 78, 'toggle', -1, -1, 2),
    row('lfoSmooth4', 'LFO 4 Smooth', 'lfo', 89, 'toggle', -1, -1, 3),
    row('lfoMix1', 'LFO 1 Random / Wave Mix', 'lfo', 53, 'continuous', 17, -1, 0),
    row('lfoMix2', 'LFO 2 Random / Wave Mix', 'lfo', 63, 'continuous', 21, -1, 1),
    row('lfoMix3', 'LFO 3 Random / Wave Mix', 'lfo', 79, 'continuous', 25, -1, 2),
    row('lfoMix4', 'LFO 4 Random / Wave Mix', 'lfo', 90, 'continuous', 29, -1, 3),
    row('lfoKbReset1', 'LFO 1 KB Reset', 'lfo', 54, 'toggle', -1, -1, 0),
    row('lfoKbReset2', 'LFO 2 KB Reset', 'lfo', 70, 'toggle', -1, -1, 1),
    row('lfoKbReset3', 'LFO 3 KB Reset', 'lfo', 80, 'toggle', -1, -1, 2),
    row('lfoKbReset4', 'LFO 4 KB Reset', 'lfo', 91, 'toggle', -1, -1, 3),
    row('lfoSingle1', 'LFO 1 Single', 'lfo', 55, 'toggle', -1, -1, 0),
    row('lfoSingle2', 'LFO 2 Single', 'lfo', 71, 'toggle', -1, -1, 1),
    row('lfoSingle3', 'LFO 3 Single', 'lfo', 81, 'toggle', -1, -1, 2),
    row('lfoSingle4', 'LFO 4 Single', 'lfo', 92, 'toggle', -1, -1, 3),
    row('lfoRate1', 'LFO 1 Rate', 'lfo', 56, 'continuous', 16, -1, 0),
    row('lfoRate2', 'LFO 2 Rate', 'lfo', 72, 'continuous', 20, -1, 1),
    row('lfoRate3', 'LFO 3 Rate', 'lfo', 82, 'continuous', 24, -1, 2),
    row('lfoRate4', 'LFO 4 Rate', 'lfo', 93, 'continuous', 28, -1, 3),
    row('lfoUnipolar1', 'LFO 1 Unipolar', 'lfo', 57, 'toggle', -1, -1, 0),
    row('lfoUnipolar2', 'LFO 2 Unipolar', 'lfo', 73, 'toggle', -1, -1, 1),
    row('lfoUnipolar3', 'LFO 3 Unipolar', 'lfo', 83, 'toggle', -1, -1, 2),
    row('lfoUnipolar4', 'LFO 4 Unipolar', 'lfo', 94, 'toggle', -1, -1, 3),
    row('lfoSync1', 'LFO 1 Clock Sync', 'lfo', 58, 'toggle', -1, -1, 0),
    row('lfoSync2', 'LFO 2 Clock Sync', 'lfo', 45, 'toggle', -1, -1, 1),
    row('lfoSync3', 'LFO 3 Clock Sync', 'lfo', 85, 'toggle', -1, -1, 2),
    row('lfoSync4', 'LFO 4 Clock Sync', 'lfo', 95, 'toggle', -1, -1, 3),
    row('macroEnv', 'Envelope', 'attenuverters', 102, 'continuous', -1, 64, -1),
    row('macroLfo', 'Quad LFO', 'attenuverters', 103, 'continuous', -1, 64, -1),
    row('macroMw', 'Modwheel', 'attenuverters', 104, 'continuous', -1, 64, -1),
    row('macroVel', 'Velocity', 'attenuverters', 105, 'continuous', -1, 64, -1),
    row('macroAt', 'Aftertouch', 'attenuverters', 106, 'continuous', -1, 64, -1),
    row('macroKf', 'Key Follow', 'attenuverters', 107, 'continuous', -1, 64, -1),
    row('pitchbendDepth', 'Pitchbend Depth', 'group', 108, 'list', -1, -1, -1, ['±1', '±2', '±3', '±5', '±7', '±12']),
    row('lfoSelect', 'LFO Select', 'group', 115, 'list', -1, -1, -1, ['LFO 1', 'LFO 2', 'LFO 3', 'LFO 4']),
    row('notePriority', 'Note Priority', 'group', 116, 'list', -1, -1, -1, ['Round robin', 'First free, steal', 'First free', 'Same note', 'Oldest']),]);

export const paramByKey = new Map(params.map((p) => [p.key, p]));

// Panels in signal order; each lists its rows as the editor lays them out.
export const modules = Object.freeze([
    { id: 'exciter', title: 'Exciter' },
    { id: 'envelope', title: 'Envelope' },
    { id: 'resonator', title: 'BBD Resonator' },
    { id: 'lfo', title: 'Quad LFO' },
    { id: 'attenuverters', title: 'Macros' },
    { id: 'group', title: 'Voice Group' },
]);

export function paramsOf(moduleId, lfo = -1) {
    return params.filter((p) => p.module === moduleId && (lfo < 0 || p.lfo === lfo));
}

// A row's label without the LFO number it begins with, for the tabbed LFO panel.
export function shortLabel(p) {
    return p.lfo >= 0 ? p.label.replace(/^LFO \d /, '') : p.label;
}

export function defaultOf(p) {
    return p.defaultValue < 0 ? 0 : p.defaultValue;
}

// Rows whose default is the middle of the range read as an offset from it.
export function isCentred(p) {
    return p.type === 'continuous' && p.defaultValue === 64;
}

// The value as the editor shows it: a list's label, "on"/"off", or the 7-bit value (signed around the
// middle for centred rows).
export function displayText(p, value) {
    const v = Number.isFinite(value) ? Math.round(value) : 0;
    if (p.type === 'toggle') return v ? 'on' : 'off';
    if (p.type === 'list') return p.labels[Math.min(Math.max(v, 0), p.labels.length - 1)] ?? String(v);
    if (isCentred(p)) {
        const d = v - 64;
        return d > 0 ? `+${d}` : d < 0 ? `\u2212${-d}` : '0';
    }
    return String(v);
}

// The nine modulation sources, in slot order.
export const modSources = Object.freeze([
    'Envelope',
    'LFO 1',
    'LFO 2',
    'LFO 3',
    'LFO 4',
    'Modwheel',
    'Velocity',
    'Aftertouch',
    'Key Follow',
]);

// The 32 modulation destinations: the sound parameters, named by the first row that drives each, with
// a short name for the matrix's column heads.
const destAbbr = [
    'Wave', 'Noise Rate', 'Noise Mix', 'Freq', 'Exc Level', 'Onset', 'Attack', 'Decay',
    'In Filter', 'FB Filter', 'Feedback', 'Glide', 'Fine Tune', 'Dry/Wet', 'Pan', 'Res Level',
];
const lfoAbbr = ['Rate', 'Mix', 'Amp', 'Rnd Rate'];
const moduleTitle = { exciter: 'Exciter', envelope: 'Envelope', resonator: 'Resonator', lfo: 'LFO' };
export const modDestinations = Object.freeze(
    Array.from({ length: 32 }, (_, d) => {
        const p = params.find((r) => r.dest === d);
        const module = p ? p.module : '';
        const base = d === 3 ? 'Frequency' : p ? p.label : `Destination ${d + 1}`;
        const label = module === 'lfo' || d === 3 ? base : `${moduleTitle[module] ?? ''} ${base}`.trim();
        const short = d < 16 ? destAbbr[d] : `L${Math.floor((d - 16) / 4) + 1} ${lfoAbbr[(d - 16) % 4]}`;
        return Object.freeze({ d, label, short, module });
    }),
);
