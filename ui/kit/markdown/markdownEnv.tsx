// What the Markdown views reach outside themselves: the address of a stored screenshot, the system's opener for
// links, and the app-icon cache. Pages get the program's own; tests and harnesses hand in theirs.
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react';
import { agentConnection, knownAgentConnection } from '../../shell/agentServer';
import { AGENT_ROUTES, pathOf } from '../../shell/agentRoutes';
import { openUrl } from '../../shell/bridge/plugins';
import { pageServices } from '../../shell/services/pageServices';
import { storedScreenshotUrl } from './storedScreenshots';

export interface IconSource {
  hasIcon(appName: string): boolean;
  getIcon(appName: string): Promise<string | null>;
}

export interface MarkdownEnv {
  /** The image address of a workspace screenshot path, or null while the server's address is not known yet. */
  screenshotUrl(path: string): string | null;
  /** Whether an image address is one of the server's stored screenshots. */
  isScreenshotUrl(src: string): boolean;
  /** Resolves once `screenshotUrl` can answer (the server's address is known). */
  ready(): Promise<void>;
  /** Opens a link in the user's browser; the page itself never navigates. */
  openUrl(url: string): Promise<void>;
  icons(): Promise<IconSource | null>;
}

export const programMarkdownEnv: MarkdownEnv = {
  screenshotUrl: storedScreenshotUrl,
  isScreenshotUrl: (src) => {
    const c = knownAgentConnection();
    return c !== null && src.startsWith(`${c.baseUrl}${pathOf(AGENT_ROUTES.screenshot)}?`);
  },
  ready: () => agentConnection().then(() => undefined),
  openUrl: (url) => openUrl(url),
  icons: async () => pageServices.iconStore,
};

const EnvContext = createContext<MarkdownEnv>(programMarkdownEnv);

export function MarkdownEnvProvider({ env, children }: { env: MarkdownEnv; children: ReactNode }) {
  return <EnvContext.Provider value={env}>{children}</EnvContext.Provider>;
}

export function useMarkdownEnv(): MarkdownEnv {
  return useContext(EnvContext);
}

/** The screenshot's address, drawn again once the server's address is known. */
export function useScreenshotUrl(path: string | null | undefined): string | null {
  const env = useMarkdownEnv();
  const [, setReady] = useState(0);
  const url = path ? env.screenshotUrl(path) : null;
  const waiting = Boolean(path) && url === null;
  useEffect(() => {
    if (!waiting) return;
    let live = true;
    env.ready().then(
      () => live && setReady((n) => n + 1),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [env, waiting]);
  return url;
}

/** Only web and mail links leave the program, and only through the opener. */
export function isOpenableLink(href: string): boolean {
  try {
    const u = new URL(href);
    return u.protocol === 'http:' || u.protocol === 'https:' || u.protocol === 'mailto:';
  } catch {
    return false;
  }
}
