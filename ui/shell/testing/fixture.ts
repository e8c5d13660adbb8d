// Per-test set-up of several simulated windows: fake timers, a fresh native side and agent server, and a hydrated page opener.
import { afterEach, beforeEach, vi } from 'vitest';
import { FakeDesktopStore, FakeHub } from './fakeWindows';
import { openPage, type Page } from './page';

export interface FakeWindowsOptions {
  /** The agent server's mode at the start of each test; left as the fake's default when absent. */
  serverMode?: FakeDesktopStore['mode'];
  /** Runs after each test, before real timers come back (unmounting rendered trees, say). */
  teardown?: () => void;
}

export interface FakeWindowsFixture {
  /** The native side of the current test. */
  readonly hub: FakeHub;
  /** The agent server of the current test. */
  readonly server: FakeDesktopStore;
  /** Opens `label`'s page and waits until its store is hydrated and the native side is quiet. */
  open(label: string, options?: Parameters<typeof openPage>[3]): Promise<Page>;
}

/** Registers the hooks in the calling file; the fixture's members are fresh in every test. */
export function useFakeWindows(options: FakeWindowsOptions = {}): FakeWindowsFixture {
  let hub: FakeHub | null = null;
  let server: FakeDesktopStore | null = null;
  beforeEach(() => {
    vi.useFakeTimers();
    hub = new FakeHub();
    server = new FakeDesktopStore();
    if (options.serverMode !== undefined) server.mode = options.serverMode;
  });
  afterEach(() => {
    options.teardown?.();
    vi.useRealTimers();
  });
  const fixture: FakeWindowsFixture = {
    get hub() {
      if (!hub) throw new Error('the fake windows exist only inside a test');
      return hub;
    },
    get server() {
      if (!server) throw new Error('the fake windows exist only inside a test');
      return server;
    },
    async open(label, openOptions) {
      const page = openPage(fixture.hub, label, fixture.server, openOptions);
      await page.hydrated();
      await fixture.hub.flush();
      return page;
    },
  };
  return fixture;
}
