// @vitest-environment node
// The kept copy against the real agent server: what one browser profile mirrors, a new profile on the same data
// starts from, and a copy with an empty chat is never sent.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startAgentServer, type RunningAgent } from '../testing/agentServer';
import { DesktopStoreClient, SEND_DELAY_MS, type FetchLike, type StoredRecord } from './desktopStore';
import { MainWindowOnlyStorage, STORE_KEY, type StorageLike } from './storageAdapter';
import { createFirstRunSetup, FIRST_RUN_COMPLETED_KEY, ONBOARDING_COMPLETED_KEY } from '../services/firstRun';
import type { UnifiedState } from './storeTypes';

/** One browser profile's local storage. */
function profileStorage(): StorageLike & { items: Map<string, string> } {
  const items = new Map<string, string>();
  return { items, getItem: (k) => items.get(k) ?? null, setItem: (k, v) => void items.set(k, v), removeItem: (k) => void items.delete(k) };
}

let server: RunningAgent;
let url = '';
const serverFetch: FetchLike = (u, init) => fetch(u, { ...init, headers: { ...(init?.headers as Record<string, string>), Authorization: `Bearer ${server.secret}` } });

beforeAll(async () => {
  server = await startAgentServer();
  url = `${server.baseUrl}/api/desktop-store`;
}, 60_000);

afterAll(() => server?.stop());

/** The main window of a profile as it starts: its storage, its mirror, and the copy it reads back. */
async function startProfile(storage = profileStorage()) {
  const mirror = new DesktopStoreClient(serverFetch, url);
  const adapter = new MainWindowOnlyStorage({ storage, mirror, windowLabel: () => 'main' });
  const readBack = await adapter.getItem(STORE_KEY);
  return { storage, mirror, adapter, readBack };
}

const kept = (messages: number, theme: string) => ({
  config: { theme, hasCompletedSetup: true },
  chat: { messages: Array.from({ length: messages }, (_, i) => ({ id: `m${i}`, role: 'user', content: `hello ${i}` })) },
  language: { currentLocale: 'pt-BR' },
});

describe('the desktop-store mirror over the real agent server', () => {
  it('a new profile on the same data starts from the state the first profile kept', async () => {
    const first = await startProfile();
    expect(first.readBack).toBeNull();
    await first.adapter.setItem(STORE_KEY, { state: kept(2, 'dark'), version: 1 });
    await new Promise((r) => setTimeout(r, SEND_DELAY_MS + 100));
    await first.mirror.idle();

    const fresh = await startProfile();
    expect(fresh.readBack?.state).toEqual(kept(2, 'dark'));
    expect(fresh.readBack?.version).toBe(1);
    // The new profile's own storage now holds the copy, so its next start does not need the server.
    const local = JSON.parse(fresh.storage.items.get(STORE_KEY)!) as StoredRecord;
    expect(local.state).toEqual(kept(2, 'dark'));
  });

  it('a copy whose chat is empty is not sent: the server keeps the last one with a message', async () => {
    const first = await startProfile();
    await first.adapter.setItem(STORE_KEY, { state: kept(0, 'light'), version: 1 });
    await new Promise((r) => setTimeout(r, SEND_DELAY_MS + 100));
    await first.mirror.idle();
    expect((await startProfile()).readBack?.state).toEqual(kept(2, 'dark'));
  });

  it('a new profile on data that was seeded and onboarded runs neither the seed nor the onboarding again', async () => {
    const first = await startProfile();
    first.storage.setItem(FIRST_RUN_COMPLETED_KEY, 'true');
    first.storage.setItem(ONBOARDING_COMPLETED_KEY, 'true');
    await first.adapter.setItem(STORE_KEY, { state: kept(3, 'dark'), version: 1 });
    await new Promise((r) => setTimeout(r, SEND_DELAY_MS + 100));
    await first.mirror.idle();

    const fresh = await startProfile();
    expect(fresh.readBack?.state).toEqual(kept(3, 'dark'));
    expect(fresh.storage.items.get(FIRST_RUN_COMPLETED_KEY)).toBe('true');
    expect(fresh.storage.items.get(ONBOARDING_COMPLETED_KEY)).toBe('true');
    const made: string[] = [];
    const state = {
      context: {
        categories: [],
        reloadFromServer: async () => undefined,
        createCategory: async (name: string) => (made.push(name), { id: 'c1', name }),
        addEntry: async () => (made.push('entry'), null),
      },
      quickActions: { addQuickAction: async () => (made.push('quick action'), null) },
      config: { updateCategoryIcon: async () => undefined, updateAIConfig: async () => undefined },
    } as unknown as UnifiedState;
    const setup = createFirstRunSetup({ storage: () => fresh.storage, getState: () => state, invoke: async () => undefined as never, language: () => ({ language: 'en' }) });
    expect(setup.shouldShowOnboarding()).toBe(false);
    expect(await setup.initializeDefaultData()).toEqual({ success: false });
    expect(made).toEqual([]);
  });

  it('only the flags set travel: an onboarding never completed on this data still shows in the new profile', async () => {
    await new DesktopStoreClient(serverFetch, url).deleteCopy();
    const first = await startProfile();
    expect(first.readBack).toBeNull();
    first.storage.setItem(FIRST_RUN_COMPLETED_KEY, 'true');
    await first.adapter.setItem(STORE_KEY, { state: kept(4, 'light'), version: 1 });
    await new Promise((r) => setTimeout(r, SEND_DELAY_MS + 100));
    await first.mirror.idle();
    const fresh = await startProfile();
    expect(fresh.readBack?.firstRun).toEqual({ firstRunCompleted: true });
    expect(fresh.storage.items.get(FIRST_RUN_COMPLETED_KEY)).toBe('true');
    expect(fresh.storage.items.has(ONBOARDING_COMPLETED_KEY)).toBe(false);
  });
});
