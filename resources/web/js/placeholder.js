// A small page until the full one arrives: the message envelope, the model push, the connection, the
// host name and one parameter.
const pending = new Map();
let nextId = 1;

function call(name, ...args) {
  const id = nextId++;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    window.webkit.messageHandlers.tarven.postMessage(JSON.stringify({ msg: 'TARVEN', id, name, args }));
  });
}

window.__tarvenReply = (id, value) => {
  const resolve = pending.get(id);
  pending.delete(id);
  if (resolve) resolve(value);
};

const $ = (id) => document.getElementById(id);
const wave = $('wave');
let dragging = false;

function show(model) {
  document.documentElement.dataset.connection = model.connection ?? '';
  $('connection').textContent = model.connection ?? '–';
  $('host').textContent = model.host ?? '–';
  const preset = model.preset ?? {};
  $('preset').textContent = preset.name ? `${preset.slot ?? ''} ${preset.name}`.trim() : '–';
  const param = model.groups?.[0]?.params?.wave;
  wave.disabled = !param || model.connection !== 'connected';
  if (param && typeof param.f === 'number') {
    if (!dragging) wave.value = String(param.f);
    $('waveValue').textContent = param.f.toFixed(3);
  }
}

window.__tarven = {
  emit(event, data) {
    if (event === 'model' && data && typeof data === 'object') show(data);
  },
};

wave.addEventListener('pointerdown', () => { dragging = true; });
wave.addEventListener('pointerup', () => { dragging = false; });
wave.addEventListener('input', () => {
  call('gesture', { type: 'setParam', id: 'wave', f: Number(wave.value), group: 0 });
});

call('requestModel').then((model) => { if (model) show(model); });
