// Three ways to list entry cards: all at once, in pages of 50, or windowed so that only the rows in view exist.
import { useState } from 'react';
import { Button, cn } from '../kit';
import { ids } from '../locales/ids';
import { useMessages } from '../shell/i18n';
import type { ContextEntry } from './contextModel';
import { ContextEntryCard, type EntryViewMode } from './entryCard';

/** What the Context view hands the lists to act on an entry. */
export interface EntryStore {
  setEntryActive(id: string, active: boolean): unknown;
  toggleEntryActive(id: string): unknown;
  /** Whether the entry was deleted. */
  deleteEntry(id: string): Promise<boolean> | boolean;
  restoreEntry?(id: string): unknown;
}

export type EntryListType = 'entries' | 'trash' | string;

export interface EntryListProps {
  entries: ContextEntry[];
  store: EntryStore;
  viewMode?: EntryViewMode;
  listType?: EntryListType;
}

async function deleteSafely(store: EntryStore, id: string | undefined): Promise<boolean> {
  if (!id) return false;
  try {
    return (await store.deleteEntry(id)) === true;
  } catch {
    return false;
  }
}

function Card({ entry, store, viewMode, listType, toggle }: { entry: ContextEntry; store: EntryStore; viewMode: EntryViewMode; listType: EntryListType; toggle: 'set' | 'toggle' }) {
  const trash = listType === 'trash';
  return (
    <ContextEntryCard
      entry={entry}
      viewMode={viewMode}
      onToggleActive={() => void (toggle === 'set' ? store.setEntryActive(entry.id, !entry.isActive) : store.toggleEntryActive(entry.id))}
      onDelete={() => deleteSafely(store, entry.id)}
      {...(trash
        ? {
            onRestore: () => void store.restoreEntry?.(entry.id),
            onPermanentDelete: () => deleteSafely(store, entry.id),
          }
        : {})}
    />
  );
}

export function ContextEntryList({ entries, store, viewMode = 'normal', listType = 'entries' }: EntryListProps) {
  if (entries.length === 0) return null;
  return (
    <div data-list="plain" className="flex flex-col gap-2">
      {entries.map((e) => (
        <Card key={e.id} entry={e} store={store} viewMode={viewMode} listType={listType} toggle="set" />
      ))}
    </div>
  );
}

export const VIRTUAL_VIEWPORT = 400;

/** The rows a windowed list draws at a scroll offset: from `first`, at most `count` of them. */
export function virtualWindow(total: number, offset: number, rowHeight = 80, overscan = 5, viewport = VIRTUAL_VIEWPORT): { first: number; last: number } {
  const first = Math.max(0, Math.floor(offset / rowHeight) - overscan);
  const count = Math.ceil(viewport / rowHeight) + 2 * overscan;
  return { first: Math.min(first, total), last: Math.min(total, first + count) };
}

export function VirtualEntryList({ entries, store, viewMode = 'normal', listType = 'entries', rowHeight = 80, overscan = 5 }: EntryListProps & { rowHeight?: number; overscan?: number }) {
  const [offset, setOffset] = useState(0);
  if (entries.length === 0) return null;
  const { first, last } = virtualWindow(entries.length, offset, rowHeight, overscan);
  return (
    <div data-list="virtual" data-testid="virtual-entry-list" className="relative overflow-auto rounded-lg" style={{ height: VIRTUAL_VIEWPORT }} onScroll={(e) => setOffset(e.currentTarget.scrollTop)}>
      <div style={{ height: entries.length * rowHeight, position: 'relative' }}>
        {entries.slice(first, last).map((e, i) => (
          <div
            key={e.id}
            data-row={first + i}
            // An opened card grows over the rows below it rather than being cut to the row.
            className={cn('absolute inset-x-0 pb-2 has-[[aria-expanded=true]]:z-10 [&>[data-testid=context-entry]:not(:has([aria-expanded=true]))]:h-full [&>[data-testid=context-entry]]:overflow-hidden')}
            style={{ top: (first + i) * rowHeight, height: rowHeight }}
          >
            <Card entry={e} store={store} viewMode={viewMode} listType={listType} toggle="toggle" />
          </div>
        ))}
      </div>
    </div>
  );
}

export function PagedEntryList({ entries, store, viewMode = 'normal', listType = 'entries', pageSize = 50 }: EntryListProps & { pageSize?: number }) {
  const t = useMessages();
  const [shown, setShown] = useState(pageSize);
  if (entries.length === 0) return null;
  const rest = Math.max(0, entries.length - shown);
  return (
    <div data-list="paged" className="flex flex-col gap-2">
      {entries.slice(0, shown).map((e) => (
        <Card key={e.id} entry={e} store={store} viewMode={viewMode} listType={listType} toggle="toggle" />
      ))}
      {rest > 0 ? (
        <Button variant="outline" size="sm" className="self-center" onClick={() => setShown((n) => n + pageSize)} data-testid="load-more">
          {t(ids.contextEntries.loadMore, [Math.min(pageSize, rest), rest])}
        </Button>
      ) : null}
    </div>
  );
}
