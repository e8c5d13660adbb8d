// The panel's bar: the record button, the attachments with their menu and chips, the input, and the buttons that
// open the chat and the mode strip, send, stop an answer or open the settings; the mode strip above it when open.
import { useRef, type ChangeEvent, type ClipboardEvent, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { ArrowUp, FileText, FolderOpen, Image as ImageIcon, MessageSquare, MessageSquareOff, Paperclip, Settings, SlidersHorizontal, Square, X } from 'lucide-react';
import { cn } from '../kit/cn';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../kit';
import { useMessages } from '../shell/i18n/messages';
import { ids } from '../locales/ids';
import type { Rovo } from '../shell/store/appSlice';
import type { UnifiedState } from '../shell/store/storeTypes';
import { INPUT_MIN_HEIGHT } from './panelLayout';
import { useSurface, useSurfaceDerived, useSurfacesEnv } from './surfacesEnv';
import * as sel from './panelStore';
import { IconButton, iconButton, ModeStrip, RecordButton, Thumbnail, type ButtonState, type InputModeChoice } from './panelViews';

/** Images become screenshots of the next chat message; other files wait for the attachment intake. */
export function intakeFiles(files: Iterable<File>, read: () => UnifiedState, services: { attachFiles(files: File[]): void }): boolean {
  const rest: File[] = [];
  let any = false;
  for (const f of files) {
    any = true;
    if (!f.type.startsWith('image/')) {
      rest.push(f);
      continue;
    }
    const reader = new FileReader();
    reader.onload = () => {
      if (typeof reader.result === 'string') read().chat.attachScreenshotToNextMessage({ dataUrl: reader.result, mimeType: f.type });
    };
    reader.readAsDataURL(f);
  }
  if (rest.length > 0) services.attachFiles(rest);
  return any;
}

export interface BarProps {
  activeRovo: Rovo | null;
  barHeight: number;
  buttonState: ButtonState;
  inputMode: string;
  /** The record button's title while an error stands. */
  errorTitle: string | null;
  /** The settings button's dot: an error or an attention notice, or an update or task notice. */
  dot: string | null;
  onToggleRecording: () => void;
  onCancelRecording: () => void;
  onMode: (m: InputModeChoice) => void;
  attachMenuOpen: boolean;
  onAttachMenu: (open: boolean) => void;
  takeInput: (el: HTMLTextAreaElement | null) => void;
  inputText: string;
  onInput: (text: string) => void;
  onInputKey: (e: ReactKeyboardEvent<HTMLTextAreaElement>) => void;
  onInputFocus: () => void;
  placeholder: string;
  canSend: boolean;
  pendingFiles: boolean;
  onSend: () => void;
  onToggleChat: () => void;
  onTogglePeek: (peek: Rovo) => void;
  onClosePeek: () => void;
  onSettings: () => void;
}

export function Bar(props: BarProps) {
  const { activeRovo, barHeight, buttonState, inputMode, errorTitle, dot, attachMenuOpen, inputText, placeholder, canSend, pendingFiles } = props;
  const env = useSurfacesEnv();
  const t = useMessages();
  const read = env.store.getState;
  const scope = useSurface(sel.regionScope);
  const showClipboardAppend = useSurface((s) => sel.aiSettings(s).showClipboardAppend === true);
  const screenshotsForActions = useSurface((s) => sel.aiSettings(s).useScreenshotsForActions === true);
  const clipboardAppend = useSurface((s) => s.clipboardAppend.isEnabled);
  const files = useSurfaceDerived((s) => s.chat.pendingChatAttachments, sel.fileAttachments);
  const shots = useSurfaceDerived((s) => s.chat.pendingChatScreenshots, sel.screenshotAttachments);
  const contextActive = useSurface(sel.contextActive);
  const chatStreaming = useSurface((s) => s.chat.messages.some((m) => m.metadata?.isStreaming === true));
  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    if (e.clipboardData.files.length === 0) return;
    e.preventDefault();
    intakeFiles(e.clipboardData.files, read, env.services);
  };
  const imagePicker = useRef<HTMLInputElement | null>(null);
  const filePicker = useRef<HTMLInputElement | null>(null);
  const onPicked = (e: ChangeEvent<HTMLInputElement>) => {
    if (e.target.files) intakeFiles(e.target.files, read, env.services);
    e.target.value = '';
  };
  return (
    <div className="flex h-full flex-col" data-testid="bar">
      {activeRovo === 'mode' ? (
        <ModeStrip
          inputMode={inputMode}
          onMode={props.onMode}
          screenshotsForActions={screenshotsForActions}
          onScreenshots={() => void read().config.updateAIConfig({ useScreenshotsForActions: !screenshotsForActions }).catch(() => undefined)}
          scope={scope}
          onScope={() => void read().config.updateAIConfig({ regionCaptureScope: scope === 'window' ? 'monitor' : 'window' }).catch(() => undefined)}
          showClipboardAppend={showClipboardAppend}
          clipboardAppend={clipboardAppend}
          onClipboardAppend={() => void read().clipboardAppend.toggleEnabled().catch(() => undefined)}
          notificationsOpen={false}
          onNotifications={() => read().app.openRovo('notifications')}
          quickActionsOpen={false}
          onQuickActions={() => read().app.openRovo('quickactions')}
          contextActive={contextActive}
          onContext={() => void read().app.openUnifiedWindow('context').catch(() => undefined)}
          onClose={props.onClosePeek}
        />
      ) : null}
      <div className="flex min-h-14 flex-1 items-center gap-1.5 px-2.5" style={{ height: barHeight }}>
        <RecordButton state={buttonState} inputMode={inputMode} onToggleRecording={props.onToggleRecording} onCancelRecording={props.onCancelRecording} {...(errorTitle ? { title: errorTitle } : {})} />
        <AttachMenu
          open={attachMenuOpen}
          onOpenChange={props.onAttachMenu}
          onImages={() => imagePicker.current?.click()}
          onFiles={() => filePicker.current?.click()}
          onWorkspace={() => env.services.openWorkspaceFolder()}
        />
        <input ref={imagePicker} type="file" accept="image/*" multiple hidden onChange={onPicked} />
        <input ref={filePicker} type="file" multiple hidden onChange={onPicked} />
        {shots.map((s) => (
          <Thumbnail key={s.id} src={s.dataUrl} title={t(ids.overlay.removeImage)} className="h-8 w-10">
            <button
              type="button"
              title={t(ids.overlay.removeImage)}
              aria-label={t(ids.overlay.removeImage)}
              onClick={() => read().chat.removePendingChatScreenshot(s.id)}
              className="absolute right-0 top-0 flex h-3.5 w-3.5 items-center justify-center rounded-full bg-black/60 text-white [&_svg]:size-2"
            >
              <X />
            </button>
          </Thumbnail>
        ))}
        {files.map((f) => (
          <span key={f.id} className={cn('max-w-24 truncate rounded-md border px-1.5 py-0.5 text-[11px]', f.status === 'failed' && 'border-red-500/60 text-red-600')}>
            {f.status === 'failed' ? t(ids.overlay.failed) : f.name}
          </span>
        ))}
        <div className="relative flex min-w-0 flex-1 items-center">
          <textarea
            ref={props.takeInput}
            data-testid="panel-input"
            rows={1}
            value={inputText}
            onChange={(e) => props.onInput(e.target.value)}
            onKeyDown={props.onInputKey}
            onPaste={onPaste}
            onFocus={props.onInputFocus}
            placeholder={placeholder}
            className="text-selectable w-full resize-none bg-transparent py-3 text-sm leading-5 text-foreground outline-none placeholder:text-transparent"
            style={{ height: INPUT_MIN_HEIGHT }}
          />
          {inputText === '' ? (
            // The placeholder drawn over the input, so a long one wraps onto two centred lines instead of being cut.
            <span aria-hidden className="pointer-events-none absolute inset-y-0 left-0 right-0 flex items-center">
              <span className="line-clamp-2 text-[13px] leading-4 text-muted-foreground">{placeholder}</span>
            </span>
          ) : null}
        </div>
        <IconButton title={t(activeRovo === 'chat' ? ids.overlay.closeChat : ids.overlay.openChat)} pressed={activeRovo === 'chat'} onClick={props.onToggleChat} testId="chat-toggle">
          {activeRovo === 'chat' ? <MessageSquareOff /> : <MessageSquare />}
        </IconButton>
        <IconButton title={t(ids.overlay.switchMode)} pressed={activeRovo === 'mode'} onClick={() => props.onTogglePeek('mode')} testId="mode-button">
          <SlidersHorizontal />
        </IconButton>
        {chatStreaming ? (
          <IconButton title={t(ids.overlay.stopAI)} onClick={() => env.services.stopChat()}>
            <Square fill="currentColor" />
          </IconButton>
        ) : canSend || activeRovo === 'quickactions' ? (
          <button
            type="button"
            data-testid="send-button"
            title={t(pendingFiles ? ids.overlay.waitAttachments : activeRovo === 'quickactions' ? ids.overlay.executeQuick : ids.overlay.sendMessage)}
            aria-label={t(activeRovo === 'quickactions' ? ids.overlay.executeQuick : ids.overlay.sendMessage)}
            disabled={pendingFiles || !canSend}
            onClick={props.onSend}
            className="inline-flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-primary text-primary-foreground transition-colors hover:bg-primary/90 disabled:opacity-40 [&_svg]:size-4"
          >
            <ArrowUp />
          </button>
        ) : (
          <IconButton title={t(ids.overlay.settings)} onClick={props.onSettings} className="relative" testId="settings-button">
            <Settings />
            {dot ? <span className={cn('absolute right-1 top-1 h-2 w-2 rounded-full ring-2 ring-background', dot)} /> : null}
          </IconButton>
        )}
      </div>
    </div>
  );
}

// Drawn in a layer of its own above every peek (the bar's box clips what it holds), with the menu keys: arrows,
// Enter, Escape, and the focus back on the paper clip once it closes.
function AttachMenu({ open, onOpenChange, onImages, onFiles, onWorkspace }: { open: boolean; onOpenChange: (open: boolean) => void; onImages: () => void; onFiles: () => void; onWorkspace: () => void }) {
  const t = useMessages();
  const items = [
    { id: 'images', icon: <ImageIcon />, label: t(ids.overlay.images), run: onImages },
    { id: 'files', icon: <FileText />, label: t(ids.overlay.files), run: onFiles },
    { id: 'workspace', icon: <FolderOpen />, label: t(ids.overlay.openWorkspace), run: onWorkspace },
  ];
  return (
    <DropdownMenu open={open} onOpenChange={onOpenChange} modal={false}>
      <DropdownMenuTrigger asChild>
        <button type="button" title={t(ids.overlay.attachToChat)} aria-label={t(ids.overlay.attachToChat)} data-testid="attach-button" className={cn(iconButton, open && 'bg-accent text-foreground')}>
          <Paperclip />
        </button>
      </DropdownMenuTrigger>
      {/* Above the button whatever room the window has yet: it grows for the menu only once the menu is open. */}
      <DropdownMenuContent side="top" align="start" avoidCollisions={false} className="min-w-56 max-w-80" data-testid="attach-menu" aria-label={t(ids.overlay.attachToChat)}>
        <div className="px-2 py-1 text-[11px] font-medium uppercase tracking-wide text-muted-foreground" aria-hidden>
          {t(ids.overlay.attachToChat)}
        </div>
        {items.map((item) => (
          <DropdownMenuItem key={item.id} onSelect={item.run} className="[&_svg]:size-4 [&_svg]:shrink-0">
            {item.icon}
            <span className="truncate">{item.label}</span>
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
