// The popup page: search, tabs, the list of clips with a preview, keys,
// actions, overlays and banners.
import { startPage } from './keys';
import { Popup } from './popup/state';
import { PopupView } from './popup/view';
import './main.css';

void startPage(() => <PopupView popup={new Popup()} />);
