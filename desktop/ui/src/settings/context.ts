// What the settings shell hands to every tab.
import type { Config } from '../keys';
import type { ConfigStore } from './store';

export interface Collection {
  id: number;
  name: string;
  color: string;
}

export interface TabProps {
  store: ConfigStore;
  config: Config;
  defaults: Config | null;
  /** Runs a change of the working Config and saves it. */
  change(mutate: (draft: Config) => void): void;
}
