// The library, firmware, service and dialog styles, loaded once by whichever of them comes first.
const href = new URL('../../css/manage.css', import.meta.url).href;

export function ensureStyles() {
    if (document.querySelector(`link[data-styles="manage"]`)) return;
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    link.dataset.styles = 'manage';
    document.head.append(link);
}
