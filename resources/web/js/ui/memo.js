// Draws its part again only when the part's signature changed: every push brings a whole new
// snapshot, and most of the editor is the same as before.
import { Component } from '../html.js';

export class Memo extends Component {
    shouldComponentUpdate(next) {
        return next.sig !== this.props.sig;
    }
    render() {
        return this.props.render();
    }
}
