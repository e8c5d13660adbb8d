// The section "Dictionary": preferred spellings with the wrong forms they replace.
import { Pencil, Trash2 } from 'lucide-react';
import { useState, type KeyboardEvent } from 'react';
import { ids } from '../locales/ids';
import { Button, Input } from '../kit';
import { useMessages } from '../shell/i18n';
import { DICTIONARY_MAX, entryFrom, submitEntry, type DictionaryEntry } from './dictionary';
import { Block, Field, SectionHeading } from './fields';
import { useSettings } from './settingsEnv';

const v = ids.settingsVoice;

export function DictionarySection() {
  const t = useMessages();
  const config = useSettings((s) => s.config);
  const list: DictionaryEntry[] = config.services?.transcription?.dictionary ?? [];
  const [term, setTerm] = useState('');
  const [aliases, setAliases] = useState('');
  const [editing, setEditing] = useState<number | null>(null);

  const save = (next: DictionaryEntry[]) => config.updateTranscriptionServiceConfig({ dictionary: next });
  const submit = async () => {
    const entry = entryFrom(term, aliases);
    if (!entry) return;
    const next = submitEntry(list, entry, editing);
    if (!next) return;
    await save(next);
    setTerm('');
    setAliases('');
    setEditing(null);
  };
  const onEnter = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void submit();
    }
  };
  const remove = async (index: number) => {
    await save(list.filter((_, i) => i !== index));
    if (editing === index) {
      setEditing(null);
      setTerm('');
      setAliases('');
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <SectionHeading title={t(v.dictionaryTitle)} description={t(v.dictionaryDescription)} />
      <Block>
        <div className="grid gap-3">
          <Field id="dict-term" label={editing === null ? t(v.addTerm) : t(v.editTerm)}>
            <Input id="dict-term" value={term} maxLength={DICTIONARY_MAX} placeholder={t(v.termPlaceholder)} onChange={(e) => setTerm(e.target.value)} onKeyDown={onEnter} />
          </Field>
          <Field id="dict-aliases" label={t(v.alsoMatch)}>
            <Input id="dict-aliases" value={aliases} placeholder={t(v.aliasPlaceholder)} onChange={(e) => setAliases(e.target.value)} onKeyDown={onEnter} />
          </Field>
        </div>
        <p className="text-xs text-muted-foreground">{t(v.aliasNote)}</p>
        <div>
          <Button disabled={term.trim() === ''} onClick={() => void submit()}>
            {editing === null ? t(v.add) : t(v.save)}
          </Button>
        </div>
      </Block>
      <Block>
        {list.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t(v.noTerms)}</p>
        ) : (
          <ul className="flex flex-col divide-y">
            {list.map((entry, index) => (
              <li key={`${entry.term}-${index}`} className="flex items-center gap-3 py-2">
                <div className="min-w-0 flex-1">
                  <p className="text-sm font-medium">{entry.term}</p>
                  {entry.aliases?.length ? (
                    <p className="text-xs text-muted-foreground">
                      {t(v.alsoMatches)} {entry.aliases.join(', ')}
                    </p>
                  ) : null}
                </div>
                <Button
                  size="icon"
                  variant="ghost"
                  aria-label={t(v.editEntry)}
                  title={t(v.editEntry)}
                  onClick={() => {
                    setEditing(index);
                    setTerm(entry.term);
                    setAliases((entry.aliases ?? []).join(', '));
                  }}
                >
                  <Pencil />
                </Button>
                <Button size="icon" variant="ghost" aria-label={t(v.removeEntry)} title={t(v.removeEntry)} onClick={() => void remove(index)}>
                  <Trash2 />
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Block>
    </div>
  );
}
