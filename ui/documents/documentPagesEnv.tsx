// What the document-source pages draw on: the sources client, the file dialogs, the opener, toasts and the
// context store's entry and ingest operations; the Context view hands in the page's, tests their fakes.
import { createContext, useContext, type ReactNode } from 'react';
import type { IngestOptions as CategoryIngestOptions, IngestOutcome } from '../context/contextJobs';
import type { DocumentSources } from './documentSources';

export interface DocumentPagesEnv {
  sources: Pick<DocumentSources, 'previewFolderFormats' | 'getFilesForSource' | 'reingestSourceFile' | 'updateSource'>;
  /** One file, with the given filters (the first one chosen); null when the user cancelled. */
  pickFile(filters: Array<{ name: string; extensions: string[] }>): Promise<string | null>;
  pickFolder(): Promise<string | null>;
  openPath(path: string): Promise<void>;
  notify(message: string, kind: 'success' | 'error'): void;
  /** The context store's add-entry: the created entry, or null when it was not saved. */
  addEntry(entry: Record<string, unknown>, settings?: Record<string, unknown>): Promise<unknown>;
  contextSettings(): Record<string, unknown> | undefined;
  startCategorySourceIngest(options: CategoryIngestOptions): Promise<IngestOutcome>;
  now?: () => number;
}

const Env = createContext<DocumentPagesEnv | null>(null);

export function DocumentPagesProvider({ env, children }: { env: DocumentPagesEnv; children: ReactNode }) {
  return <Env.Provider value={env}>{children}</Env.Provider>;
}

export function useDocumentPages(): DocumentPagesEnv {
  const env = useContext(Env);
  if (!env) throw new Error('the document source pages need a DocumentPagesProvider');
  return env;
}
