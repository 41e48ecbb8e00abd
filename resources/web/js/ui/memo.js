// Parts of the page that draw again only when what they show changed. The store keeps every part of
// the snapshot that a push left as it was (store.js), so identity tells whether a part changed: a
// knob turn draws that knob again and nothing else.
import { Component, h } from '../html.js';

// Whether two sets of props hold the identical values.
export function sameProps(a, b) {
    for (const key in a) if (a[key] !== b[key]) return false;
    for (const key in b) if (!(key in a)) return false;
    return true;
}

// Inner drawn again only when same(old props, new props) is false; by default, when a prop is not
// the identical value. A callback made anew in each draw counts as a change: pass stable ones.
export function memo(Inner, same = sameProps) {
    return class Memo extends Component {
        shouldComponentUpdate(next) {
            return !same(this.props, next);
        }
        render(props) {
            return h(Inner, props);
        }
    };
}
