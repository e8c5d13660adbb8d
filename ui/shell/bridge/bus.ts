// The page's single event bus, created when the page's modules load; every area imports this instance.
import * as bridge from './bridge';
import { createEventBus } from './eventBus';
import { browserSideChannel } from './seams';

export const eventBus = createEventBus({
  bridge,
  storageEvents: typeof window !== 'undefined' ? window : null,
  secretChannel: browserSideChannel('tarvex-bus-secrets'),
});
