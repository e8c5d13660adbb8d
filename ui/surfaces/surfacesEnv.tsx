// What the overlay panel and its peeks draw from: the page's store, bus and bridge, its own window, and the services
// of other areas (chat, actions, clipboard, updates). The page hands in its own, tests their fakes.
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { useStore } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import type { UnifiedStoreApi } from '../shell/store/store';
import type { UnifiedState } from '../shell/store/storeTypes';
import type { PageBridge } from '../shell/bridge/seams';
import type { EventBus } from '../shell/bridge/eventBus';
import type { Size } from './panelLayout';

export interface ActionRequest {
  text: string;
  services: unknown;
  trigger: { type: 'quick_action' | 'quick_action_manual'; id: string };
  selectedText?: string;
}

export interface SurfaceServices {
  /** Sends the chat message typed in the bar (with the pending attachments). */
  sendChatMessage(text: string): Promise<void>;
  /** Stops the chat answer being generated. */
  stopChat(): void;
  processAction(request: ActionRequest): Promise<void>;
  writeClipboardText(text: string): Promise<void>;
  /** Reads a stored screenshot as base64 PNG. */
  readScreenshot(path: string): Promise<string>;
  /** The address an image of a stored screenshot loads from. */
  screenshotUrl(path: string): string;
  attachScreenshotToChat(path: string): Promise<void>;
  /** Files other than images, for the attachment intake to index. */
  attachFiles(files: File[]): void;
  openWorkspaceFolder(): void;
  clearThreadMemory(threadId: string | null): Promise<void>;
  installUpdate(): Promise<void>;
  remindLater(version: string): void;
  skipVersion(version: string): void;
  /** Shows a toast; the answer names it for `dismissToast`. */
  toast(kind: 'success' | 'error' | 'info', title: string, description?: string, options?: ToastOptions): string | number | void;
  /** Takes a toast away once what it said no longer stands, or a view now says it. */
  dismissToast?(id: string | number): void;
  /** The last send's or attachment's failure, which the open chat shows above its input (null: none). */
  chatError?: ChatErrorSource;
}

export interface ChatErrorSource {
  get(): string | null;
  subscribe(listener: () => void): () => void;
}

export interface ToastButton {
  label: string;
  run(): void;
}

/** `action` and `secondary` are the toast's two buttons; either closes it. */
export interface ToastOptions {
  durationMs?: number;
  action?: ToastButton;
  secondary?: ToastButton;
}

export interface SurfacesEnv {
  store: UnifiedStoreApi;
  bridge: Pick<PageBridge, 'invoke' | 'listen'>;
  bus: Pick<EventBus, 'on'>;
  label: string;
  /** The page's own window: click-through, the system's drag, and the keyboard taken from the application in front. */
  window: { setIgnoreCursorEvents(on: boolean): Promise<void>; startDragging(): Promise<void>; setFocus(): Promise<void> };
  /** The screen's size in CSS pixels, or null when unknown. */
  screen: Size | null;
  services: SurfaceServices;
  now?: () => Date;
}

const EnvContext = createContext<SurfacesEnv | null>(null);

export function SurfacesEnvProvider({ env, children }: { env: SurfacesEnv; children: ReactNode }) {
  return <EnvContext.Provider value={env}>{children}</EnvContext.Provider>;
}

export function useSurfacesEnv(): SurfacesEnv {
  const env = useContext(EnvContext);
  if (!env) throw new Error('overlay views need a SurfacesEnvProvider');
  return env;
}

export function useSurface<T>(selector: (state: UnifiedState) => T): T {
  return useStore(useSurfacesEnv().store, selector);
}

/** A record of plain values read from the store, drawn again only when one of them changes. */
export function useSurfaceShallow<T extends object>(selector: (state: UnifiedState) => T): T {
  return useStore(useSurfacesEnv().store, useShallow(selector));
}

/** A value derived from one part of the store, derived again only when that part changes. */
export function useSurfaceDerived<P, T>(part: (state: UnifiedState) => P, derive: (part: P) => T): T {
  const raw = useSurface(part);
  return useMemo(() => derive(raw), [raw]); // eslint-disable-line react-hooks/exhaustive-deps
}
