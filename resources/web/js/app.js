// The page's shell: status bar, voice-group strip, the four views and the playing strip, all drawn
// from the store's snapshot. Each part follows the store for the fields it shows, so that a push
// draws again only the parts it changed. The library, firmware and service views are separate
// modules mounted into their own element the first time they are shown; one that fails to load leaves
// the rest alone.
import { html, render, Component, useState, useEffect, useLayoutEffect, useRef } from './html.js';
import { call, gesture, receiveModel } from './bridge.js';
import { store, sliceOf, whileShown } from './store.js';
import { obj, bool, fieldsSame } from './snap.js';
import { StatusBar, NoticeBar, watchStatus } from './views/status.js';
import { useSnapshot } from './views/use-snapshot.js';
import { GroupStrip } from './views/groups.js';
import { EditorView, writeToCurrentSlot } from './views/editor.js';
import { PlayingStrip } from './views/playing.js';
import { confirmAction } from './ui/confirm.js';

const ctx = { store, call, gesture, confirmAction };

// Each of the other views hears only of the snapshot's fields it shows (a knob turn is none of theirs).
const views = [
    { id: 'editor', label: 'Editor' },
    { id: 'library', label: 'Library', module: './views/library.js', fields: ['library', 'connection', 'preset', 'factoryResetting'] },
    { id: 'firmware', label: 'Firmware', module: './views/firmware.js', fields: ['firmwareUpdate', 'connection', 'device', 'firmware', 'host'] },
    { id: 'service', label: 'Service', module: './views/service.js', fields: ['admin', 'firmwareUpdate', 'connection', 'device', 'host'] },
];
const viewCtx = Object.fromEntries(views.filter((v) => v.fields).map((v) => [v.id, { ...ctx, store: sliceOf(store, v.fields) }]));
// The editor draws only while it is shown.
const editorStore = whileShown(store);
const editorCtx = { ...ctx, store: editorStore };

// The strip and the side bar can be folded away to give a small window to the work; the page
// remembers that in its own storage.
const foldKey = 'tarven.folded';
function readFolded() {
    try {
        const f = JSON.parse(localStorage.getItem(foldKey) || '{}');
        return { groups: f?.groups === true, keys: f?.keys === true };
    } catch {
        return { groups: false, keys: false };
    }
}
function keepFolded(f) {
    try {
        localStorage.setItem(foldKey, JSON.stringify(f));
    } catch {
        // without storage the choice lasts for this visit
    }
}

function FoldButton({ id, controls, shown, label, name, arrows, onToggle }) {
    const arrow = html`<span aria-hidden="true">${arrows[shown ? 0 : 1]}</span>`;
    return html`<button class="btn small fold" type="button" id=${id} aria-controls=${controls} aria-label=${name}
        aria-expanded=${shown ? 'true' : 'false'} title=${`${shown ? 'Fold away' : 'Show'} the ${name.toLowerCase()}`}
        onClick=${onToggle}>${id === 'fold-groups' ? html`${arrow} ${label}` : html`${label} ${arrow}`}</button>`;
}

// A panel that failed to draw says so in words and tries again with the next snapshot.
class Guard extends Component {
    constructor() {
        super();
        this.state = { error: null };
    }
    static getDerivedStateFromError(error) {
        return { error };
    }
    componentDidCatch(error) {
        console.error(`${this.props.name} could not be drawn`, error);
    }
    componentDidMount() {
        this.off = store.subscribe(() => {
            if (this.state.error) this.setState({ error: null });
        });
    }
    componentWillUnmount() {
        this.off();
    }
    render() {
        if (this.state.error)
            return html`<div class="refusal" role="alert">
                ${this.props.name} could not be drawn: ${String(this.state.error.message || this.state.error)}
            </div>`;
        return this.props.children;
    }
}

// A view of another module: mounted once into its own element, kept when hidden.
function ExternalView({ view, active }) {
    const root = useRef(null);
    const [problem, setProblem] = useState('');
    const mounted = useRef(false);
    useEffect(() => {
        if (!active || mounted.current || !root.current) return;
        mounted.current = true;
        import(view.module)
            .then((m) => {
                if (typeof m.mount !== 'function') throw new Error('it has no mount function');
                m.mount(root.current, viewCtx[view.id]);
            })
            .catch((e) => setProblem(`The ${view.label} view is not available: ${e.message || e}`));
    }, [active]);
    return html`<div class="view" id=${`view-${view.id}`} role="tabpanel" aria-labelledby=${`tab-${view.id}`} hidden=${!active}>
        ${problem ? html`<div class="view-missing">${problem}</div>` : null}
        <div ref=${root}></div>
    </div>`;
}

const shellSame = fieldsSame('admin', 'host', 'connection');

function App() {
    const snap = useSnapshot(store, shellSame);
    const [active, setActive] = useState('editor');
    const [folded, setFolded] = useState(readFolded);
    useLayoutEffect(() => editorStore.show(active === 'editor'), [active]);
    const fold = (part) => {
        const next = { ...folded, [part]: !folded[part] };
        keepFolded(next);
        setFolded(next);
    };

    useEffect(() => {
        const onKey = (e) => {
            if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
            const k = e.key.toLowerCase();
            if (document.querySelector('[role="dialog"][aria-modal="true"]')) return;
            if (k === 'z' && !e.shiftKey && !isTextField(e.target)) {
                e.preventDefault();
                gesture({ type: 'undo' });
            } else if (k === 's') {
                e.preventDefault();
                writeToCurrentSlot(store.get(), ctx);
            } else if (k === 'l') {
                e.preventDefault();
                setActive('library');
            }
        };
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, []);

    const s = obj(snap);
    const inPlugin = typeof s.host === 'string' && s.host !== '' && !s.host.startsWith('Standalone');
    const unlocked = bool(obj(s.admin).unlocked);
    return html`
        <h1 class="sr-only">TARVEN Configurator</h1>
        <${Guard} name="The status bar"><${StatusBar} store=${store} /></${Guard}>
        <${NoticeBar} />
        <div class=${`main${folded.groups ? ' no-sidebar' : ''}`}>
            <aside class="sidebar" id="voice-groups" aria-label="Voice groups" hidden=${folded.groups}>
                <${Guard} name="The voice groups"><${GroupStrip} store=${store} /></${Guard}>
            </aside>
            <main class="content">
                <nav class="nav" aria-label="Views">
                    <${FoldButton} id="fold-groups" controls="voice-groups" shown=${!folded.groups}
                        label="Groups" name="Voice groups" arrows=${['\u25C0', '\u25B6']} onToggle=${() => fold('groups')} />
                    <div class="tabs" role="tablist">
                        ${views.map(
                            (v) => html`<button class="tab" role="tab" id=${`tab-${v.id}`}
                                aria-selected=${active === v.id} aria-controls=${`view-${v.id}`}
                                onClick=${() => setActive(v.id)} onKeyDown=${(e) => tabKeys(e, v.id, setActive)}
                                tabindex=${active === v.id ? 0 : -1}>${v.label}${v.id === 'service' && unlocked
                                    ? html`<span class="tab-mark" aria-hidden="true" title="The service page is unlocked"> \u25CF</span><span class="sr-only"> (unlocked)</span>`
                                    : null}</button>`,
                        )}
                    </div>
                    <span class="nav-end">
                        ${inPlugin ? html`<span class="host-note">in ${String(s.host)}</span>` : null}
                        <${FoldButton} id="fold-keys" controls="playing-strip" shown=${!folded.keys}
                            label="Keyboard" name="Keyboard and wheels" arrows=${['\u25BC', '\u25B2']} onToggle=${() => fold('keys')} />
                        <button class="btn small" type="button" title="Open the user manual"
                            onClick=${() => call('openManual').catch(() => {})}>Manual</button>
                    </span>
                </nav>
                <div class="view" id="view-editor" role="tabpanel" aria-labelledby="tab-editor" hidden=${active !== 'editor'}>
                    <${Guard} name="The editor"><${EditorView} ctx=${editorCtx} /></${Guard}>
                </div>
                ${views.slice(1).map((v) => html`<${ExternalView} key=${v.id} view=${v} active=${active === v.id} />`)}
            </main>
        </div>
        <${Guard} name="The playing strip"><${PlayingStrip} connected=${s.connection === 'connected'} hidden=${folded.keys} /></${Guard}>
    `;
}

function isTextField(el) {
    return el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.type !== 'range';
}

// Arrow keys move between the tabs, as a tab list does.
function tabKeys(e, id, setActive) {
    const i = views.findIndex((v) => v.id === id);
    let next = -1;
    if (e.key === 'ArrowRight') next = (i + 1) % views.length;
    else if (e.key === 'ArrowLeft') next = (i + views.length - 1) % views.length;
    if (next < 0) return;
    e.preventDefault();
    setActive(views[next].id);
    document.getElementById(`tab-${views[next].id}`)?.focus();
}

watchStatus(store);
render(html`<${App} />`, document.getElementById('app'));

// The first push may have come before this page was listening: ask for the model once.
call('requestModel')
    .then(receiveModel)
    .catch(() => {});

// Grow a short window (plug-in windows may start small) towards the editor's usual height; taller
// content scrolls rather than taking the whole screen.
const usualHeight = 900;
let heightAsked = false;
store.subscribe(() => {
    if (heightAsked) return;
    heightAsked = true;
    requestAnimationFrame(() => {
        const view = document.getElementById('view-editor');
        if (!view) return;
        const need = Math.min(window.innerHeight + view.scrollHeight - view.clientHeight, usualHeight);
        if (need > window.innerHeight) call('fitHeight', need).catch(() => {});
    });
});
