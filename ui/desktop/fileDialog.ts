// The program's open and save dialogs on the simulated desktop: the person browses the folders
// the sim lists under its root and answers as in the system's own dialog, by pointer or keyboard.

export interface DialogEntry {
  name: string;
  folder: boolean;
  size?: number;
}
export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface FileDialogState {
  id: number;
  kind: 'open' | 'save';
  title: string;
  filters: DialogFilter[];
  multiple: boolean;
  directory: boolean;
  root: string;
  folder: string;
  file_name: string;
  entries: DialogEntry[];
  truncated: boolean;
  error: string;
  waiting: number;
}
export type DialogAction = Record<string, unknown> & { type: 'dialog'; id: number };

const textsBy = {
  en: {
    open: 'Open',
    save: 'Save As',
    selectFolder: 'Select Folder',
    cancel: 'Cancel',
    saveButton: 'Save',
    up: 'Up one level',
    fileName: 'File name:',
    folderName: 'Folder:',
    type: 'Type:',
    allFiles: 'All files',
    name: 'Name',
    size: 'Size',
    fileFolder: 'File folder',
    empty: 'This folder is empty.',
    unreadable: (why: string) => `This folder cannot be read: ${why}`,
    truncated: (n: number) => `Only the first ${n} items are shown.`,
    replace: (name: string) => `${name} already exists. Do you want to replace it?`,
    yes: 'Yes',
    no: 'No',
    waiting: (n: number) => (n === 1 ? 'One more dialog is waiting.' : `${n} more dialogs are waiting.`),
    selected: (n: number) => (n === 1 ? '1 item selected' : `${n} items selected`),
    hint: 'Enter opens, Backspace goes up, Escape cancels',
  },
  pt: {
    open: 'Abrir',
    save: 'Salvar como',
    selectFolder: 'Selecionar pasta',
    cancel: 'Cancelar',
    saveButton: 'Salvar',
    up: 'Subir um nível',
    fileName: 'Nome do arquivo:',
    folderName: 'Pasta:',
    type: 'Tipo:',
    allFiles: 'Todos os arquivos',
    name: 'Nome',
    size: 'Tamanho',
    fileFolder: 'Pasta de arquivos',
    empty: 'Esta pasta está vazia.',
    unreadable: (why: string) => `Não é possível ler esta pasta: ${why}`,
    truncated: (n: number) => `Só os primeiros ${n} itens são mostrados.`,
    replace: (name: string) => `${name} já existe. Deseja substituí-lo?`,
    yes: 'Sim',
    no: 'Não',
    waiting: (n: number) => (n === 1 ? 'Mais uma caixa de diálogo aguarda.' : `Mais ${n} caixas de diálogo aguardam.`),
    selected: (n: number) => (n === 1 ? '1 item selecionado' : `${n} itens selecionados`),
    hint: 'Enter abre, Backspace sobe, Esc cancela',
  },
};
export type DialogTexts = (typeof textsBy)['en'];
export const dialogTexts = (language: string): DialogTexts => (language.toLowerCase().startsWith('pt') ? textsBy.pt : textsBy.en);

/** Whether a file shows under a filter: its extension is one of the filter's ("*" is any). */
export function matchesFilter(name: string, filter: DialogFilter | undefined): boolean {
  if (!filter || filter.extensions.length === 0 || filter.extensions.includes('*')) return true;
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return false;
  const ext = name.slice(dot + 1).toLowerCase();
  return filter.extensions.some((e) => e.replace(/^\./, '').toLowerCase() === ext);
}

/** What the list shows: folders always; files under the chosen filter, none in a folder dialog. */
export function shownEntries(d: FileDialogState, filterIndex: number): DialogEntry[] {
  return d.entries.filter((e) => e.folder || (!d.directory && matchesFilter(e.name, d.filters[filterIndex])));
}

const separatorOf = (path: string) => (path.includes('\\') && !path.includes('/') ? '\\' : '/');
export function joinPath(folder: string, name: string): string {
  const sep = separatorOf(folder);
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

/** The folders from the root down to `folder`, each with its name and path. */
export function crumbs(folder: string, root: string): { name: string; path: string }[] {
  const sep = separatorOf(root);
  const out = [{ name: root.split(sep).filter(Boolean).pop() ?? root, path: root }];
  if (folder === root || !folder.startsWith(root)) return out;
  let path = root;
  for (const part of folder.slice(root.length).split(sep).filter(Boolean)) {
    path = joinPath(path, part);
    out.push({ name: part, path });
  }
  return out;
}

function formatSize(bytes: number, language: string): string {
  const kb = Math.max(1, Math.ceil(bytes / 1024));
  return `${kb.toLocaleString(language)} KB`;
}

/**
 * The dialog as one window of the desktop page. `update` takes the dialog the sim shows (or
 * null) on every picture; the view keeps its selection, filter and focus between pictures.
 */
export class FileDialogView {
  readonly el: HTMLElement;
  private d: FileDialogState | null = null;
  private filterIndex = 0;
  private cursor = 0;
  private anchor = 0;
  private selected = new Set<string>();
  private replacing: string | null = null;
  private readonly list: HTMLElement;
  private readonly nameInput: HTMLInputElement;
  private readonly filter: HTMLSelectElement;
  private readonly heading: HTMLElement;
  private readonly path: HTMLElement;
  private readonly up: HTMLButtonElement;
  private readonly note: HTMLElement;
  private readonly nameRow: HTMLElement;
  private readonly confirm: HTMLElement;
  private readonly okButton: HTMLButtonElement;
  private readonly cancelButton: HTMLButtonElement;
  private readonly filterRow: HTMLElement;

  constructor(
    private readonly answer: (action: DialogAction) => Promise<unknown>,
    private readonly closed: () => void,
    private readonly language: () => string = () => navigator.language,
  ) {
    const el = document.createElement('div');
    el.className = 'file-dialog';
    el.dataset.testid = 'file-dialog';
    el.dataset.ownKeys = 'true';
    el.setAttribute('role', 'dialog');
    el.setAttribute('aria-modal', 'true');
    el.hidden = true;
    // The desktop under the dialog gets none of its pointer's presses.
    for (const type of ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click', 'dblclick', 'wheel', 'contextmenu'])
      el.addEventListener(type, (e) => e.stopPropagation());
    el.addEventListener('keydown', (e) => this.onDialogKey(e));
    this.el = el;

    this.heading = document.createElement('h2');
    this.heading.id = 'file-dialog-title';
    el.setAttribute('aria-labelledby', this.heading.id);
    const bar = document.createElement('div');
    bar.className = 'file-dialog-bar';
    this.up = document.createElement('button');
    this.up.type = 'button';
    this.up.className = 'file-dialog-up';
    this.up.textContent = '↑';
    this.up.dataset.testid = 'file-dialog-up';
    this.up.addEventListener('click', () => this.goUp());
    this.path = document.createElement('nav');
    this.path.className = 'file-dialog-path';
    this.path.dataset.testid = 'file-dialog-path';
    bar.append(this.up, this.path);

    this.list = document.createElement('div');
    this.list.className = 'file-dialog-list';
    this.list.dataset.testid = 'file-dialog-list';
    this.list.setAttribute('role', 'listbox');
    this.list.tabIndex = 0;
    this.list.addEventListener('keydown', (e) => this.onListKey(e));

    this.note = document.createElement('p');
    this.note.className = 'file-dialog-note';
    this.note.setAttribute('role', 'status');

    this.nameRow = document.createElement('label');
    this.nameRow.className = 'file-dialog-row';
    this.nameInput = document.createElement('input');
    this.nameInput.type = 'text';
    this.nameInput.dataset.testid = 'file-dialog-name';
    this.nameInput.spellcheck = false;
    this.nameInput.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        e.stopPropagation();
        this.accept();
      }
    });
    this.nameRow.append(document.createElement('span'), this.nameInput);

    this.filterRow = document.createElement('label');
    this.filterRow.className = 'file-dialog-row';
    this.filter = document.createElement('select');
    this.filter.dataset.testid = 'file-dialog-filter';
    this.filter.addEventListener('change', () => {
      this.filterIndex = Number(this.filter.value);
      this.cursor = 0;
      this.selected.clear();
      this.drawList();
    });
    this.filterRow.append(document.createElement('span'), this.filter);

    this.confirm = document.createElement('div');
    this.confirm.className = 'file-dialog-confirm';
    this.confirm.setAttribute('role', 'alertdialog');
    this.confirm.hidden = true;

    const buttons = document.createElement('div');
    buttons.className = 'file-dialog-buttons';
    this.okButton = document.createElement('button');
    this.okButton.type = 'button';
    this.okButton.className = 'primary';
    this.okButton.dataset.testid = 'file-dialog-ok';
    this.okButton.addEventListener('click', () => this.accept());
    this.cancelButton = document.createElement('button');
    this.cancelButton.type = 'button';
    this.cancelButton.dataset.testid = 'file-dialog-cancel';
    this.cancelButton.addEventListener('click', () => this.cancel());
    buttons.append(this.okButton, this.cancelButton);

    el.append(this.heading, bar, this.list, this.note, this.nameRow, this.filterRow, this.confirm, buttons);
  }

  get shown(): FileDialogState | null {
    return this.d;
  }

  update(d: FileDialogState | null): void {
    const before = this.d;
    this.d = d;
    if (!d) {
      if (before) {
        this.el.hidden = true;
        this.closed();
      }
      return;
    }
    const fresh = !before || before.id !== d.id;
    const moved = fresh || before.folder !== d.folder || JSON.stringify(before.entries) !== JSON.stringify(d.entries);
    if (fresh) {
      this.filterIndex = 0;
      this.replacing = null;
      this.nameInput.value = d.file_name;
      this.drawFrame();
    }
    if (moved) {
      this.cursor = 0;
      this.anchor = 0;
      this.selected.clear();
      this.drawPath();
      this.drawList();
    }
    if (fresh) {
      this.el.hidden = false;
      (d.kind === 'save' ? this.nameInput : this.list).focus({ preventScroll: true });
      if (d.kind === 'save') this.nameInput.select();
    }
  }

  // ---- drawing ------------------------------------------------------------------------------
  private get t(): DialogTexts {
    return dialogTexts(this.language());
  }

  private drawFrame(): void {
    const d = this.d!;
    const t = this.t;
    this.heading.textContent = d.title || (d.kind === 'save' ? t.save : d.directory ? t.selectFolder : t.open);
    this.up.title = t.up;
    this.up.setAttribute('aria-label', t.up);
    this.list.setAttribute('aria-label', this.heading.textContent);
    this.list.setAttribute('aria-multiselectable', String(d.multiple));
    this.nameRow.hidden = d.kind !== 'save';
    this.nameRow.querySelector('span')!.textContent = t.fileName;
    this.filterRow.querySelector('span')!.textContent = t.type;
    this.filter.replaceChildren();
    const filters = d.filters.length ? d.filters : [{ name: t.allFiles, extensions: ['*'] }];
    filters.forEach((f, i) => {
      const o = document.createElement('option');
      o.value = String(i);
      const patterns = f.extensions.map((e) => (e === '*' ? '*.*' : `*.${e}`)).join('; ');
      o.textContent = `${f.name || t.allFiles} (${patterns})`;
      this.filter.append(o);
    });
    this.filterRow.hidden = d.directory;
    this.okButton.textContent = d.kind === 'save' ? t.saveButton : d.directory ? t.selectFolder : t.open;
    this.cancelButton.textContent = t.cancel;
    this.confirm.hidden = true;
  }

  private drawPath(): void {
    const d = this.d!;
    this.up.disabled = d.folder === d.root;
    const parts = crumbs(d.folder, d.root);
    this.path.replaceChildren(
      ...parts.flatMap((c, i) => {
        const b = document.createElement('button');
        b.type = 'button';
        b.textContent = c.name;
        b.tabIndex = -1;
        if (i === parts.length - 1) b.setAttribute('aria-current', 'location');
        b.addEventListener('click', () => this.browse(c.path));
        return i ? [Object.assign(document.createElement('span'), { textContent: '›' }), b] : [b];
      }),
    );
  }

  private entries(): DialogEntry[] {
    return this.d ? shownEntries(this.d, this.filterIndex) : [];
  }

  private drawList(): void {
    const d = this.d!;
    const t = this.t;
    const entries = this.entries();
    this.cursor = Math.min(this.cursor, Math.max(0, entries.length - 1));
    const rows = entries.map((e, i) => {
      const row = document.createElement('div');
      row.id = `file-dialog-item-${i}`;
      row.className = 'file-dialog-item';
      row.setAttribute('role', 'option');
      row.setAttribute('aria-selected', String(this.selected.has(e.name)));
      row.dataset.folder = String(e.folder);
      row.dataset.cursor = String(i === this.cursor);
      const icon = document.createElement('span');
      icon.className = 'file-dialog-icon';
      icon.textContent = e.folder ? '📁' : '📄';
      icon.setAttribute('aria-hidden', 'true');
      const name = document.createElement('span');
      name.className = 'file-dialog-name';
      name.textContent = e.name;
      const kind = document.createElement('span');
      kind.className = 'file-dialog-size';
      kind.textContent = e.folder ? t.fileFolder : formatSize(e.size ?? 0, this.language());
      row.append(icon, name, kind);
      row.addEventListener('click', (ev) => {
        this.list.focus({ preventScroll: true });
        this.moveTo(i, ev.shiftKey, ev.ctrlKey || ev.metaKey);
      });
      row.addEventListener('dblclick', () => this.openEntry(e));
      return row;
    });
    this.list.replaceChildren(...rows);
    if (entries.length) this.list.setAttribute('aria-activedescendant', `file-dialog-item-${this.cursor}`);
    else this.list.removeAttribute('aria-activedescendant');
    rows[this.cursor]?.scrollIntoView?.({ block: 'nearest' });
    const notes = [
      d.error ? t.unreadable(d.error) : entries.length ? '' : t.empty,
      d.truncated ? t.truncated(d.entries.length) : '',
      d.multiple && this.selected.size > 1 ? t.selected(this.selected.size) : '',
      d.waiting ? t.waiting(d.waiting) : '',
    ].filter(Boolean);
    this.note.textContent = notes.join(' ');
    this.note.hidden = notes.length === 0;
  }

  // ---- choosing ----------------------------------------------------------------------------
  private moveTo(index: number, extend: boolean, toggle: boolean): void {
    const entries = this.entries();
    if (!entries.length) return;
    this.cursor = Math.max(0, Math.min(index, entries.length - 1));
    const d = this.d!;
    const e = entries[this.cursor]!;
    if (d.multiple && extend) {
      const [lo, hi] = [Math.min(this.anchor, this.cursor), Math.max(this.anchor, this.cursor)];
      this.selected = new Set(entries.slice(lo, hi + 1).filter((x) => !x.folder).map((x) => x.name));
    } else if (d.multiple && toggle) {
      if (!e.folder && !this.selected.delete(e.name)) this.selected.add(e.name);
      this.anchor = this.cursor;
    } else {
      this.selected = new Set([e.name]);
      this.anchor = this.cursor;
    }
    if (d.kind === 'save' && !e.folder) this.nameInput.value = e.name;
    this.drawList();
  }

  private onListKey(e: KeyboardEvent): void {
    const entries = this.entries();
    const page = Math.max(1, Math.floor(this.list.clientHeight / 28));
    const moves: Record<string, number> = { ArrowDown: this.cursor + 1, ArrowUp: this.cursor - 1, Home: 0, End: entries.length - 1, PageDown: this.cursor + page, PageUp: this.cursor - page };
    let handled = true;
    if (e.key === 'ArrowUp' && e.altKey) this.goUp();
    else if (e.key in moves) this.moveTo(moves[e.key]!, e.shiftKey, false);
    else if (e.key === ' ' && (e.ctrlKey || e.metaKey)) this.moveTo(this.cursor, false, true);
    else if (e.key === 'a' && (e.ctrlKey || e.metaKey) && this.d?.multiple) {
      this.selected = new Set(entries.filter((x) => !x.folder).map((x) => x.name));
      this.drawList();
    } else if (e.key === 'Backspace') this.goUp();
    else if (e.key === 'Enter') {
      const at = entries[this.cursor];
      if (at?.folder) this.browse(joinPath(this.d!.folder, at.name));
      else this.accept();
    } else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  private onDialogKey(e: KeyboardEvent): void {
    if (e.key === 'Tab') return this.keepTabInside(e);
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    if (this.replacing !== null) this.askReplace(null);
    else this.cancel();
  }

  // Tab goes round the dialog's own controls, as in a window of its own.
  private keepTabInside(e: KeyboardEvent): void {
    const controls = [...this.el.querySelectorAll<HTMLElement>('button, input, select, [tabindex="0"]')].filter((c) => c.tabIndex >= 0 && !c.closest('[hidden]') && !(c as HTMLButtonElement).disabled);
    if (!controls.length) return;
    const at = controls.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : at === controls.length - 1 ? 0 : at + 1;
    e.preventDefault();
    e.stopPropagation();
    controls[next]!.focus();
  }

  private openEntry(e: DialogEntry): void {
    if (e.folder) this.browse(joinPath(this.d!.folder, e.name));
    else {
      this.selected = new Set([e.name]);
      this.accept();
    }
  }

  private goUp(): void {
    const d = this.d;
    if (!d || d.folder === d.root) return;
    const parts = crumbs(d.folder, d.root);
    this.browse(parts[parts.length - 2]?.path ?? d.root);
  }

  private browse(folder: string): void {
    if (!this.d) return;
    void this.answer({ type: 'dialog', id: this.d.id, browse: folder });
  }

  private cancel(): void {
    if (this.d) void this.answer({ type: 'dialog', id: this.d.id, cancel: true });
  }

  /** The dialog's own button: the selection, the name typed, or the folder shown. */
  accept(): void {
    const d = this.d;
    if (!d) return;
    const entries = this.entries();
    const picked = entries.filter((e) => this.selected.has(e.name));
    if (d.kind === 'save') {
      const name = this.nameInput.value.trim();
      if (!name) return this.nameInput.focus();
      const folder = entries.find((e) => e.folder && e.name === name);
      if (folder) {
        this.nameInput.value = '';
        return this.browse(joinPath(d.folder, name));
      }
      if (entries.some((e) => !e.folder && e.name === name) && this.replacing !== name) return this.askReplace(name);
      this.replacing = null;
      return void this.answer({ type: 'dialog', id: d.id, pick: [joinPath(d.folder, name)] });
    }
    if (d.directory) {
      const folder = picked.find((e) => e.folder);
      return void this.answer({ type: 'dialog', id: d.id, pick: [folder ? joinPath(d.folder, folder.name) : d.folder] });
    }
    const files = picked.filter((e) => !e.folder);
    if (!files.length) {
      const at = entries[this.cursor];
      if (at?.folder) this.browse(joinPath(d.folder, at.name));
      return;
    }
    void this.answer({ type: 'dialog', id: d.id, pick: files.map((e) => joinPath(d.folder, e.name)) });
  }

  // Saving over a file asks first, as the system's save dialog does.
  private askReplace(name: string | null): void {
    this.replacing = name;
    this.confirm.hidden = name === null;
    if (name === null) {
      this.nameInput.focus();
      return;
    }
    const t = this.t;
    const text = document.createElement('p');
    text.textContent = t.replace(name);
    const yes = document.createElement('button');
    yes.type = 'button';
    yes.textContent = t.yes;
    yes.dataset.testid = 'file-dialog-replace';
    yes.addEventListener('click', () => this.accept());
    const no = document.createElement('button');
    no.type = 'button';
    no.textContent = t.no;
    no.addEventListener('click', () => this.askReplace(null));
    this.confirm.replaceChildren(text, yes, no);
    yes.focus();
  }
}
