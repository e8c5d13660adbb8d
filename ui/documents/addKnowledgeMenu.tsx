// The category toolbar's menu: keep a text, or pick a file or folder to preview and index.
import { useState } from 'react';
import { Loader2, Plus } from 'lucide-react';
import { ids } from '../locales/ids';
import { Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger, Textarea } from '../kit';
import { useMessages } from '../shell/i18n';
import { AddSourceDialog } from './addSourceDialog';
import { fileFilters, lastComponent } from './addSourceLogic';
import { useDocumentPages } from './documentPagesEnv';

const m = ids.documentSources;

export function AddKnowledgeMenu({ categoryId }: { categoryId: string }) {
  const t = useMessages();
  const env = useDocumentPages();
  const [textOpen, setTextOpen] = useState(false);
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);
  const [picked, setPicked] = useState<{ path: string; sourceType: 'file' | 'folder' } | null>(null);

  const closeText = () => {
    setTextOpen(false);
    setText('');
  };

  const save = async () => {
    const content = text.trim();
    if (content === '') return;
    setSaving(true);
    try {
      const saved = await env.addEntry(
        {
          content,
          sourceWindow: { window_info: 'manual:entry', app_name: 'manual', window_title: 'Manual Entry' },
          sourceType: 'text',
          isActive: true,
          categoryIds: [categoryId],
        },
        { ...(env.contextSettings() ?? {}), bypassLimits: true },
      );
      if (!saved) {
        env.notify(t(m.couldNotSaveText), 'error');
        return;
      }
      closeText();
      env.notify(t(m.textAdded), 'success');
    } catch {
      env.notify(t(m.couldNotSaveText), 'error');
    } finally {
      setSaving(false);
    }
  };

  const pick = async (sourceType: 'file' | 'folder') => {
    let path: string | null;
    try {
      path = sourceType === 'file' ? await env.pickFile(fileFilters({ all: t(m.documentsAndImagesFilter), documents: t(m.documentsFilter), images: t(m.imagesFilter) })) : await env.pickFolder();
    } catch {
      env.notify(t(sourceType === 'file' ? m.couldNotOpenFilePicker : m.couldNotOpenFolderPicker), 'error');
      return;
    }
    if (path) setPicked({ path, sourceType });
  };

  return (
    <>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button size="sm" variant="outline" data-testid="add-knowledge">
            <Plus className="h-4 w-4" /> {t(m.addKnowledge)}
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          <DropdownMenuItem onSelect={() => setTextOpen(true)}>{t(m.addText)}</DropdownMenuItem>
          <DropdownMenuItem onSelect={() => void pick('file')}>{t(m.addFile)}</DropdownMenuItem>
          <DropdownMenuItem onSelect={() => void pick('folder')}>{t(m.addFolder)}</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>

      <Dialog open={textOpen} onOpenChange={(o) => (o ? setTextOpen(true) : closeText())}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t(m.addText)}</DialogTitle>
            <DialogDescription>{t(m.addTextDescription)}</DialogDescription>
          </DialogHeader>
          <Textarea autoFocus className="min-h-40" value={text} placeholder={t(m.textPlaceholder)} onChange={(e) => setText(e.target.value)} />
          <DialogFooter>
            <Button variant="outline" onClick={closeText}>
              {t(m.cancel)}
            </Button>
            <Button disabled={saving || text.trim() === ''} onClick={() => void save()}>
              {saving ? <Loader2 className="h-4 w-4 animate-spin" /> : null}
              {t(m.save)}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>

      <AddSourceDialog
        open={picked !== null}
        path={picked?.path ?? null}
        sourceType={picked?.sourceType ?? 'folder'}
        onOpenChange={(o) => !o && setPicked(null)}
        onConfirm={(choice) => {
          if (!picked) return;
          const name = lastComponent(picked.path);
          void env
            .startCategorySourceIngest({ categoryId, path: picked.path, sourceType: picked.sourceType, ...choice })
            .then((outcome) => outcome === 'existing' && env.notify(t(m.alreadyAdded, { name }), 'success'))
            .catch(() => undefined);
          setPicked(null);
        }}
      />
    </>
  );
}
