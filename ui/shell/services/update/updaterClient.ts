// The page's calls of the native updater: check for a release, then download and install it with its progress on a channel.
import type { FoundRelease } from '../../bridge/pluginCommands';
import type { PageBridge } from '../../bridge/seams';

/** What the bridge gives this module; the page bridge and the test fakes both fit. */
export interface UpdaterBridge extends Pick<PageBridge, 'invoke'> {
  listen<T>(event: string, handler: (e: { payload: T }) => void): Promise<() => void>;
}

/** The updater's handle of a found release; `rid` names it for the download. */
export type UpdateHandle = FoundRelease;

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export const CHECK_COMMAND = 'plugin:updater|check' as const;
export const DOWNLOAD_AND_INSTALL_COMMAND = 'plugin:updater|download_and_install' as const;

/** The event under which the native side sends a channel's messages to the calling window. */
export function channelEventName(id: number): string {
  return `__channel__:${id}`;
}

// Ids start at a random point so that a reloaded page does not take over a download of the page before it.
let nextChannel = Math.floor(Math.random() * 0x7fffffff) + 1;

/** Null when there is no newer release; rejects with the updater's message when the check failed. */
export async function checkUpdate(bridge: UpdaterBridge): Promise<UpdateHandle | null> {
  return bridge.invoke(CHECK_COMMAND);
}

/**
 * Resolves once the installer has been started. Messages that arrive after the call settled are dropped: the answer
 * and the channel travel apart, and the answer has the last word.
 */
export async function downloadAndInstall(bridge: UpdaterBridge, handle: UpdateHandle, onEvent: (e: DownloadEvent) => void): Promise<void> {
  const channel = nextChannel++;
  let settled = false;
  const unlisten = await bridge.listen<DownloadEvent>(channelEventName(channel), (e) => {
    if (settled) return;
    onEvent(e.payload);
  });
  try {
    await bridge.invoke(DOWNLOAD_AND_INSTALL_COMMAND, { onEvent: channel, rid: handle.rid });
  } finally {
    settled = true;
    unlisten();
  }
}
