// The Context view's dialogs and what they hold open: the category editor with its save, the context settings, the
// category applied to the visible entries, a confirmation before a bulk change, and the import of categories with
// the sources its file names waiting for the user's choice.
import { useState } from 'react';
import { ids } from '../locales/ids';
import { useMessages } from '../shell/i18n';
import { useContextEnv } from './contextEnv';
import { ApplyCategoryDialog, CategoryEditorDialog, ConfirmDialog, ContextSettingsDialog, ImportSourcesDialog, type CategoryDraft } from './contextDialogs';
import { importSummary, type ImportedSource } from './contextJobs';
import type { ContextCategory, ContextEntry } from './contextModel';

const v = ids.contextView;

export interface Confirmation {
  title: string;
  text: string;
  action: string;
  run: () => void;
}

/** What a saved draft changes: empty rules and blank texts are left out, a category without icon gets the bot's. */
export function categoryChanges(d: CategoryDraft) {
  return {
    windowRules: d.windowRules.filter((r) => r.pattern.trim() !== ''),
    instructions: d.instructions.trim() || undefined,
    icon: d.icon || 'Bot',
    injectionMode: d.injectionMode,
    keywordRules: d.keywordRules.filter((k) => k.phrase.trim() !== ''),
    tags: d.tags,
  };
}

export function useContextDialogs() {
  const t = useMessages();
  const env = useContextEnv();
  const ctx = () => env.store.getState().context;
  const [editor, setEditor] = useState<{ category: ContextCategory | null } | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [applyOpen, setApplyOpen] = useState(false);
  const [confirm, setConfirm] = useState<Confirmation | null>(null);
  const [importAsk, setImportAsk] = useState<{ sources: ImportedSource[]; answer: (s: ImportedSource[]) => void } | null>(null);

  const runImport = async () => {
    try {
      const path = await env.pickJsonFile(t(v.jsonFiles));
      if (!path) return;
      const text = await env.invoke('read_text_file', { path });
      let items: unknown;
      try {
        items = JSON.parse(String(text));
      } catch (e) {
        env.alert(t(v.invalidJson, [(e as Error)?.message || t(v.unknownError)]));
        return;
      }
      const result = await ctx().bulkImportCategories(items, {
        importFilePath: path,
        confirmSources: (list) => new Promise((resolve) => setImportAsk({ sources: list, answer: resolve })),
      });
      env.alert(importSummary(result, t));
    } catch (e) {
      env.alert(t(v.importFailed, [(e as Error)?.message ?? String(e)]));
    }
  };

  const saveCategory = async (original: ContextCategory | null, d: CategoryDraft) => {
    const rest = categoryChanges(d);
    try {
      if (original) {
        await ctx().updateCategory(original.id, { name: d.name.trim(), description: d.description.trim() || undefined, ...rest });
      } else {
        const created = await ctx().createCategory(d.name.trim(), d.description.trim() || undefined);
        await ctx().updateCategory(created.id, rest);
      }
    } catch {
      // The slice reloads what the server holds.
    }
    setEditor(null);
  };

  return { editor, setEditor, settingsOpen, setSettingsOpen, applyOpen, setApplyOpen, confirm, setConfirm, importAsk, setImportAsk, runImport, saveCategory };
}

export type ContextDialogs = ReturnType<typeof useContextDialogs>;

export interface ContextPageDialogsProps {
  dialogs: ContextDialogs;
  entries: ContextEntry[];
  categories: ContextCategory[];
  /** The entries a bulk change applies to. */
  visible: ContextEntry[];
  contextSettings: Record<string, unknown> | undefined;
  /** After the edited category was deleted. */
  onCategoryDeleted: () => void;
}

export function ContextPageDialogs({ dialogs, entries, categories, visible, contextSettings, onCategoryDeleted }: ContextPageDialogsProps) {
  const env = useContextEnv();
  const { store } = env;
  const ctx = () => store.getState().context;
  const { editor, setEditor, settingsOpen, setSettingsOpen, applyOpen, setApplyOpen, confirm, setConfirm, importAsk, setImportAsk, saveCategory } = dialogs;
  return (
    <>
      {editor ? (
        <CategoryEditorDialog
          category={editor.category}
          entries={entries}
          onClose={() => setEditor(null)}
          onSave={(d) => saveCategory(editor.category, d)}
          onDelete={
            editor.category
              ? async () => {
                  await ctx().deleteCategory(editor.category!.id).catch(() => false);
                  setEditor(null);
                  onCategoryDeleted();
                }
              : undefined
          }
        />
      ) : null}
      {settingsOpen && contextSettings ? (
        <ContextSettingsDialog
          settings={contextSettings}
          onClose={() => setSettingsOpen(false)}
          onChange={(next) => void store.getState().config.updateAIConfig({ contextSettings: next } as never)}
        />
      ) : null}
      {applyOpen ? (
        <ApplyCategoryDialog
          count={visible.length}
          categories={categories.filter((c) => c.id !== 'system_trash')}
          onClose={() => setApplyOpen(false)}
          onApply={(id) => {
            setApplyOpen(false);
            void ctx().applyCategoryToVisibleEntries(
              visible.map((e) => e.id),
              id,
            );
          }}
        />
      ) : null}
      {confirm ? (
        <ConfirmDialog
          open
          title={confirm.title}
          text={confirm.text}
          action={confirm.action}
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            confirm.run();
            setConfirm(null);
          }}
        />
      ) : null}
      {importAsk ? (
        <ImportSourcesDialog
          sources={importAsk.sources}
          onDone={(chosen) => {
            importAsk.answer(chosen);
            setImportAsk(null);
          }}
        />
      ) : null}
    </>
  );
}
