// The chat's questions to the user: how to process picked files, whether the assistant may read a file, and whether
// a quick-action change the assistant proposed may be made.
import { useState } from 'react';
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { FileText } from 'lucide-react';
import { Button, Checkbox, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Label } from '../kit';
import { ids } from '../locales/ids';
import { useMessages } from '../shell/i18n/messages';
import { attachChoice, HARD_LIMIT_BYTES, isPdf, sizeText, SOFT_LIMIT_BYTES, type AttachOptions } from './chatAttachments';
import { answerFileRead, answerQuickActionChange, fileReadConsent, quickActionApprovals, type QuickActionChangeQuestion } from './clientTools';

export interface AttachOptionsDialogProps {
  files: Array<{ name: string; type?: string; size: number }>;
  onAttach(options: AttachOptions): void;
  onCancel(): void;
}

export function AttachOptionsDialog({ files, onAttach, onCancel }: AttachOptionsDialogProps) {
  const t = useMessages();
  const [ticked, setTicked] = useState({ ignoreSizeLimit: false, includeImages: false });
  const choice = attachChoice(files, ticked);
  const soft = sizeText(SOFT_LIMIT_BYTES);
  const hard = sizeText(HARD_LIMIT_BYTES);
  return (
    <Dialog open onOpenChange={(open) => !open && onCancel()}>
      <DialogContent data-testid="attach-options-dialog">
        <DialogHeader>
          <DialogTitle>{t(ids.chat.attachFilesTitle)}</DialogTitle>
          <DialogDescription>{t(ids.chat.attachFilesDescription)}</DialogDescription>
        </DialogHeader>
        <ul className="flex flex-col gap-1 text-sm">
          {files.map((f, i) => (
            <li key={`${f.name}-${i}`} className="flex items-center gap-2 truncate">
              <FileText className="h-4 w-4 shrink-0 text-muted-foreground" />
              <span className="truncate">{f.name}</span>
              <span className="shrink-0 text-muted-foreground">
                ({sizeText(f.size)}
                {isPdf(f) ? ' · PDF' : ''})
              </span>
            </li>
          ))}
        </ul>
        {choice.showIgnoreSize ? (
          <div className="flex items-start gap-2">
            <Checkbox id="attach-ignore-size" checked={ticked.ignoreSizeLimit} onCheckedChange={(v) => setTicked((s) => ({ ...s, ignoreSizeLimit: v === true }))} />
            <div className="grid gap-0.5">
              <Label htmlFor="attach-ignore-size">{t(ids.chat.ignoreSizeLimit)}</Label>
              <p className="text-xs text-muted-foreground">{t(ids.chat.ignoreSizeLimitHint, { soft, hard })}</p>
            </div>
          </div>
        ) : null}
        {choice.showIncludeImages ? (
          <div className="flex items-start gap-2">
            <Checkbox id="attach-include-images" checked={ticked.includeImages} onCheckedChange={(v) => setTicked((s) => ({ ...s, includeImages: v === true }))} />
            <div className="grid gap-0.5">
              <Label htmlFor="attach-include-images">{t(ids.chat.includeImages)}</Label>
              <p className="text-xs text-muted-foreground">{t(ids.chat.includeImagesHint)}</p>
            </div>
          </div>
        ) : null}
        {choice.overHard ? (
          <p role="alert" className="text-sm text-destructive">
            {t(ids.chat.overHardLimit, { hard })}
          </p>
        ) : null}
        <DialogFooter>
          <Button variant="outline" onClick={onCancel}>
            {t(ids.chat.cancel)}
          </Button>
          <Button disabled={!choice.canAttach} onClick={() => onAttach(choice.options)}>
            {t(ids.chat.attach)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** The first waiting question of a page tool that wants to read a file: the path in full, Allow or Deny. */
export function FileReadConsentDialog() {
  const t = useMessages();
  const request = useStore(fileReadConsent, (s) => s.requests[0]);
  if (!request) return null;
  return (
    <Dialog open onOpenChange={(open) => !open && answerFileRead(request.id, false)}>
      <DialogContent data-testid="file-read-consent">
        <DialogHeader>
          <DialogTitle>{t(ids.chat.readFileTitle)}</DialogTitle>
          <DialogDescription>{t(ids.chat.readFileDescription)}</DialogDescription>
        </DialogHeader>
        <code className="block break-all rounded-md bg-muted px-3 py-2 font-mono text-xs" data-testid="file-read-path">
          {request.path}
        </code>
        <ul className="flex list-disc flex-col gap-1 pl-5 text-xs text-muted-foreground">
          <li>{request.destination === 'category' ? t(ids.chat.readFileToCategory, { category: request.categoryName ?? '' }) : t(ids.chat.readFileToTemp)}</li>
          {request.allowOcr ? <li>{t(ids.chat.readFileWithOcr)}</li> : null}
        </ul>
        <DialogFooter>
          <Button variant="outline" onClick={() => answerFileRead(request.id, false)}>
            {t(ids.chat.deny)}
          </Button>
          <Button onClick={() => answerFileRead(request.id, true)}>{t(ids.chat.allow)}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

type Field = { label: string; before?: string; after: string; long?: boolean };

function changedFields(q: QuickActionChangeQuestion, t: ReturnType<typeof useMessages>): Field[] {
  const status = (active: boolean) => t(active ? ids.chat.quickActionActive : ids.chat.quickActionInactive);
  const fields: Field[] = [];
  const { current, changes } = q;
  if (changes.title !== undefined && changes.title !== current?.title) fields.push({ label: t(ids.chat.quickActionFieldName), ...(current ? { before: current.title } : {}), after: changes.title });
  if (changes.content !== undefined && changes.content !== current?.content)
    fields.push({ label: t(ids.chat.quickActionFieldPrompt), ...(current ? { before: current.content } : {}), after: changes.content, long: true });
  if (current && changes.active !== undefined && changes.active !== current.active) fields.push({ label: t(ids.chat.quickActionFieldStatus), before: status(current.active), after: status(changes.active) });
  return fields;
}

/** The first quick-action change waiting for the user: what it is now and what it would become, Approve or Reject. */
export function QuickActionChangeDialog() {
  const t = useMessages();
  const question = useStore(quickActionApprovals, (s) => s.requests[0]);
  if (!question) return null;
  const fields = changedFields(question, t);
  return (
    <Dialog open onOpenChange={(open) => !open && answerQuickActionChange(question.id, false)}>
      <DialogContent data-testid="quick-action-approval">
        <DialogHeader>
          <DialogTitle>{t(question.current ? ids.chat.quickActionEditTitle : ids.chat.quickActionCreateTitle)}</DialogTitle>
          <DialogDescription>{t(ids.chat.quickActionChangeDescription)}</DialogDescription>
        </DialogHeader>
        {fields.length === 0 ? <p className="text-sm text-muted-foreground">{t(ids.chat.quickActionNoChange)}</p> : null}
        <dl className="flex flex-col gap-3 text-sm">
          {fields.map((f) => (
            <div key={f.label} className="grid gap-1">
              <dt className="text-xs font-medium text-muted-foreground">{f.label}</dt>
              {f.before !== undefined ? (
                <dd className={`break-words text-muted-foreground line-through ${f.long ? 'max-h-24 overflow-auto whitespace-pre-wrap' : ''}`} data-testid="quick-action-before">
                  {f.before}
                </dd>
              ) : null}
              <dd className={`break-words rounded-md bg-muted px-3 py-2 ${f.long ? 'max-h-40 overflow-auto whitespace-pre-wrap' : 'font-medium'}`} data-testid="quick-action-after">
                {f.after}
              </dd>
            </div>
          ))}
        </dl>
        <DialogFooter>
          <Button variant="outline" onClick={() => answerQuickActionChange(question.id, false)}>
            {t(ids.chat.reject)}
          </Button>
          <Button onClick={() => answerQuickActionChange(question.id, true)}>{t(ids.chat.approve)}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

// ---- picked files waiting for their options

export interface AttachRequest {
  files: File[];
  resolve(options: AttachOptions | null): void;
}

export const attachRequests = createStore<{ current: AttachRequest | null }>(() => ({ current: null }));

/** Shows the options dialog for these files; null when the user cancelled. */
export function askAttachOptions(files: File[]): Promise<AttachOptions | null> {
  attachRequests.getState().current?.resolve(null);
  return new Promise((resolve) => {
    attachRequests.setState({
      current: {
        files,
        resolve: (options) => {
          attachRequests.setState({ current: null });
          resolve(options);
        },
      },
    });
  });
}

/** Where the chat's questions are drawn; mounted once beside the panel. */
export function ChatDialogs() {
  const request = useStore(attachRequests, (s) => s.current);
  return (
    <>
      {request ? <AttachOptionsDialog files={request.files} onAttach={(o) => request.resolve(o)} onCancel={() => request.resolve(null)} /> : null}
      <FileReadConsentDialog />
      <QuickActionChangeDialog />
    </>
  );
}
