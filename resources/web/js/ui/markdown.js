// Change logs are Markdown, and a fetched one is outside input: it is rendered by marked and
// sanitised by DOMPurify before it enters the page, and its links open through the core.
import { marked } from '../../vendor/marked.js';
import DOMPurify from '../../vendor/purify.js';

// No images or styles: the page makes no network requests and keeps its own look.
const PURIFY = {
    FORBID_TAGS: ['style', 'img', 'form', 'input', 'button', 'textarea', 'select'],
    FORBID_ATTR: ['style'],
};

export function renderMarkdown(text) {
    let raw;
    try {
        raw = marked.parse(String(text || ''), { async: false, gfm: true });
    } catch (e) {
        raw = '';
    }
    return DOMPurify.sanitize(raw, PURIFY);
}

// Click handler for a container of rendered Markdown: web links go to "openUrl", nothing navigates.
export function linkHandler(call) {
    return (e) => {
        const a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
        if (!a) return;
        e.preventDefault();
        const href = a.getAttribute('href') || '';
        if (/^https?:\/\//i.test(href)) call('openUrl', href);
    };
}
