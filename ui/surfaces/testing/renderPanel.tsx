// Renders the overlay panel in a simulated window main over the shared fakes, with services that record their calls.
import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import type { FakeWindowsFixture } from '../../shell/testing/fixture';
import { OverlayPanel } from '../overlayPanel';
import { SurfacesEnvProvider, type SurfaceServices, type SurfacesEnv, type ToastOptions } from '../surfacesEnv';
import { InLocale } from './inLocale';

export interface ShownToast {
  kind: string;
  title: string;
  description?: string | undefined;
  options?: ToastOptions | undefined;
  dismissed?: boolean;
}

export interface PanelRig {
  env: SurfacesEnv;
  page: Awaited<ReturnType<FakeWindowsFixture['open']>>;
  calls: string[];
  /** The toasts shown so far, with their buttons; a toast's id is its place in this list, from 1. */
  toasts: ShownToast[];
  /** The resize requests sent so far, as [width, height, bottomMargin]. */
  resizes(): Array<[number, number, number | null | undefined]>;
  invoked(cmd: string): unknown[];
  advance(ms?: number): Promise<void>;
  unmount(): void;
}

export async function renderPanel(fake: FakeWindowsFixture, options: { label?: string; locale?: string; screen?: { width: number; height: number } | null; services?: Partial<SurfaceServices>; page?: Parameters<FakeWindowsFixture['open']>[1] } = {}): Promise<PanelRig> {
  const page = await fake.open(options.label ?? 'main', options.page);
  const calls: string[] = [];
  const toasts: ShownToast[] = [];
  const services: SurfaceServices = {
    sendChatMessage: async (text) => void calls.push(`send:${text}`),
    stopChat: () => void calls.push('stopChat'),
    processAction: async (r) => void calls.push(`action:${JSON.stringify({ text: r.text, trigger: r.trigger.type, selectedText: r.selectedText })}`),
    writeClipboardText: async (text) => void calls.push(`clipboard:${text}`),
    readScreenshot: async (path) => `png:${path}`,
    screenshotUrl: (path) => `asset://${path}`,
    attachScreenshotToChat: async (path) => void calls.push(`attach:${path}`),
    attachFiles: (files) => void calls.push(`files:${files.map((f) => f.name).join(',')}`),
    openWorkspaceFolder: () => void calls.push('workspace'),
    clearThreadMemory: async (id) => void calls.push(`forget:${id}`),
    installUpdate: async () => void calls.push('install'),
    remindLater: (v) => void calls.push(`later:${v}`),
    skipVersion: (v) => void calls.push(`skip:${v}`),
    toast: (kind, title, description, options) => {
      calls.push(`toast:${kind}:${title}`);
      toasts.push({ kind, title, description, options });
      return toasts.length;
    },
    dismissToast: (id) => {
      const shown = toasts[Number(id) - 1];
      if (shown) shown.dismissed = true;
    },
    ...options.services,
  };
  const env: SurfacesEnv = {
    store: page.store,
    bridge: page.win.bridge,
    bus: page.bus,
    label: options.label ?? 'main',
    window: {
      setIgnoreCursorEvents: async (on) => void calls.push(`clickThrough:${on}`),
      startDragging: async () => void calls.push('drag'),
      setFocus: async () => void calls.push('focus'),
    },
    screen: options.screen === undefined ? { width: 1920, height: 1080 } : options.screen,
    services,
  };
  const advance = async (ms = 0) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
      await fake.hub.flush();
    });
  };
  const r = render(
    <InLocale locale={options.locale}>
      <SurfacesEnvProvider env={env}>
        <OverlayPanel analyserNode={null} />
      </SurfacesEnvProvider>
    </InLocale>,
  );
  await advance();
  const invoked = (cmd: string) => fake.hub.invocations.filter((i) => i.cmd === cmd).map((i) => i.args);
  return {
    env,
    page,
    calls,
    toasts,
    invoked,
    resizes: () =>
      invoked('resize_main_panel_dynamic').map((a) => {
        const x = a as { width: number; height: number; bottomMargin?: number | null };
        return [x.width, x.height, x.bottomMargin];
      }),
    advance,
    unmount: r.unmount,
  };
}
