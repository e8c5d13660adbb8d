// The menus that act on the entries a tab shows: (de)activate, apply a category, move to the trash; and in the trash,
// restore, delete for good or empty it. Every change of many entries asks first.
import { ids } from '../locales/ids';
import { Button, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../kit';
import { useMessages } from '../shell/i18n';
import { useContextEnv } from './contextEnv';
import type { Confirmation } from './contextPageDialogs';
import type { ContextViewState } from './contextViewState';

const v = ids.contextView;

/** What the menus open: a confirmation, or the dialog that applies a category. */
export interface BulkActions {
  confirm: (c: Confirmation) => void;
  openApply: () => void;
}

type MenuProps = { view: Pick<ContextViewState, 'visible' | 'entries' | 'trash'>; actions: BulkActions };

export function EntryActionsMenu({ view, actions }: MenuProps) {
  const t = useMessages();
  const env = useContextEnv();
  const ctx = () => env.store.getState().context;
  const { visible, entries } = view;
  const confirmDelete = (all: boolean) => {
    const list = all ? ctx().entries : visible;
    actions.confirm({
      title: t(v.warning),
      text: all ? t(v.moveToTrashAll, [list.length]) : t(v.moveToTrashVisible, [list.length]),
      action: t(v.delete),
      run: () => list.forEach((e) => void ctx().deleteEntry(e.id)),
    });
  };
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button size="sm" variant="outline">
          {t(v.actions)}
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent>
        {visible.length === 1 ? (
          <DropdownMenuItem onSelect={() => void ctx().setEntryActive(visible[0]!.id, !visible[0]!.isActive)}>{visible[0]!.isActive ? t(v.deactivate) : t(v.activate)}</DropdownMenuItem>
        ) : (
          <>
            <DropdownMenuItem onSelect={() => void ctx().setVisibleEntriesActive(visible.map((e) => e.id), true)}>{t(v.activateAll)}</DropdownMenuItem>
            <DropdownMenuItem onSelect={() => void ctx().setVisibleEntriesActive(visible.map((e) => e.id), false)}>{t(v.deactivateAll)}</DropdownMenuItem>
            <DropdownMenuItem onSelect={actions.openApply}>{t(v.applyCategory)}</DropdownMenuItem>
            <DropdownMenuItem onSelect={() => confirmDelete(true)}>{t(v.deleteAll, [entries.length])}</DropdownMenuItem>
            <DropdownMenuItem onSelect={() => confirmDelete(false)}>{t(v.deleteVisible, [visible.length])}</DropdownMenuItem>
          </>
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export function TrashMenu({ view, actions }: MenuProps) {
  const t = useMessages();
  const env = useContextEnv();
  const ctx = () => env.store.getState().context;
  const { visible, trash } = view;
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button size="sm" variant="outline" disabled={trash.length === 0}>
          {t(v.trash)}
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent>
        <DropdownMenuItem
          onSelect={() =>
            actions.confirm({ title: t(v.confirmAction), text: t(v.restoreVisibleText, [visible.length]), action: t(v.restore), run: () => visible.forEach((e) => void ctx().restoreEntry(e.id)) })
          }
        >
          {t(v.restoreVisible, [visible.length])}
        </DropdownMenuItem>
        <DropdownMenuItem
          onSelect={() => actions.confirm({ title: t(v.confirmAction), text: t(v.deleteVisibleText, [visible.length]), action: t(v.delete), run: () => visible.forEach((e) => void ctx().deleteEntry(e.id)) })}
        >
          {t(v.deleteVisible, [visible.length])}
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={() => actions.confirm({ title: t(v.confirmAction), text: t(v.emptyTrashText, [trash.length]), action: t(v.delete), run: () => void ctx().emptyTrash() })}>
          {t(v.emptyTrash, [trash.length])}
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
