// The section "Shortcuts": the six global shortcuts, each with a recorder field; the set is read from
// the native side and sent back whole when saved.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { ids } from '../locales/ids';
import { Button, Input } from '../kit';
import { useMessages } from '../shell/i18n';
import { Block, SectionHeading } from './fields';
import { useSettingsEnv } from './settingsEnv';
import { changed, defaultShortcuts, normalizeCombination, overDefaults, recordKey, SHORTCUT_ROWS, validateShortcuts, type ShortcutKind, type ShortcutRow, type ShortcutSet } from './shortcuts';

const s = ids.settingsShortcuts;
const p = ids.settingsPage;

function RecorderField({ row, value, onChange }: { row: ShortcutRow; value: string; onChange: (text: string) => void }) {
  const t = useMessages();
  const [recording, setRecording] = useState(false);
  const [shown, setShown] = useState('');
  const field = useRef<HTMLInputElement>(null);
  const id = `shortcut-${row.kind}`;

  const start = () => {
    setRecording(true);
    setShown('');
    field.current?.focus();
  };
  const stop = () => {
    setRecording(false);
    setShown('');
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (!recording) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape') {
      stop();
      return;
    }
    const step = recordKey(e);
    if (!step.done) {
      setShown(step.text);
      return;
    }
    setShown('');
    setRecording(false);
    onChange(step.text);
  };

  return (
    <div className="flex flex-col gap-1.5 sm:flex-row sm:items-center sm:gap-4">
      <div className="min-w-0 flex-1">
        <label htmlFor={id} className="text-sm font-medium">
          {t(row.label)}
        </label>
        <p className="text-xs text-muted-foreground">{t(row.description)}</p>
      </div>
      <div className="flex items-center gap-2 sm:w-80 sm:flex-none">
        <Input
          id={id}
          ref={field}
          readOnly
          value={recording ? shown || t(s.pressShortcut) : value}
          placeholder={t(s.placeholder)}
          onKeyDown={onKeyDown}
          onBlur={() => recording && stop()}
          className={recording ? 'font-mono ring-2 ring-ring' : 'font-mono'}
        />
        <Button variant={recording ? 'secondary' : 'outline'} size="sm" onMouseDown={(e) => e.preventDefault()} onClick={recording ? stop : start}>
          {recording ? t(s.cancel) : t(s.record)}
        </Button>
      </div>
    </div>
  );
}

export function ShortcutEditor() {
  const t = useMessages();
  const { invoke } = useSettingsEnv();
  const [current, setCurrent] = useState<ShortcutSet>(defaultShortcuts);
  const [saved, setSaved] = useState<ShortcutSet>(defaultShortcuts);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invoke('get_shortcuts').then(
      (answer) => {
        if (!live) return;
        const set = overDefaults(answer);
        setCurrent(set);
        setSaved(set);
      },
      () => live && setError(t(s.loadFailed)),
    );
    return () => {
      live = false;
    };
    // Read once when the section opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [invoke]);

  const clearMessages = () => {
    setError(null);
    setSuccess(null);
  };
  const edit = (kind: ShortcutKind, text: string) => {
    clearMessages();
    setCurrent((c) => ({ ...c, [kind]: normalizeCombination(text) }));
  };
  const isChanged = changed(current, saved);

  const save = async () => {
    const problem = validateShortcuts(current);
    if (problem) {
      const name = problem.values?.name;
      setSuccess(null);
      setError(t(problem.id, name ? { name: t(name) } : undefined));
      return;
    }
    clearMessages();
    setSaving(true);
    try {
      await invoke('update_shortcuts', { shortcuts: current });
      setSaved(current);
      setSuccess(t(s.updated));
    } catch (e) {
      setError(t(s.updateFailed, { message: e instanceof Error ? e.message : String(e) }));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <SectionHeading title={t(p.shortcutsTitle)} description={t(p.shortcutsDescription)} />
      <Block>
        <div className="flex flex-col gap-4">
          {SHORTCUT_ROWS.map((row) => (
            <RecorderField key={row.kind} row={row} value={current[row.kind]} onChange={(text) => edit(row.kind, text)} />
          ))}
        </div>
        {error ? (
          <p role="alert" className="text-sm text-destructive">
            {error}
          </p>
        ) : null}
        {success ? (
          <p role="status" className="text-sm text-emerald-600">
            {success}
          </p>
        ) : null}
        <div className="flex flex-wrap gap-2">
          <Button disabled={!isChanged || saving} onClick={() => void save()}>
            {saving ? t(s.saving) : t(s.saveChanges)}
          </Button>
          {isChanged ? (
            <Button
              variant="outline"
              disabled={saving}
              onClick={() => {
                setCurrent(saved);
                clearMessages();
              }}
            >
              {t(s.cancel)}
            </Button>
          ) : null}
          <Button
            variant="ghost"
            disabled={saving}
            onClick={() => {
              setCurrent(defaultShortcuts());
              clearMessages();
            }}
          >
            {t(s.resetDefaults)}
          </Button>
        </div>
      </Block>
    </div>
  );
}
