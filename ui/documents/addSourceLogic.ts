// What the add-source dialog derives from a folder preview and the user's choices: counts, caps and the folder tree.
import { DEFAULT_INCLUDE_EXTENSIONS, HARD_MAX_FILE_SIZE_BYTES, IMAGE_EXTENSIONS, MAX_FILE_SIZE_BYTES, type FolderFormatPreview, type FolderSummary, type FormatCount } from './documentSources';

export interface SourceChoice {
  ignoreSizeLimit: boolean;
  includeImages: boolean;
  includeExtensions: string[];
  excludedPaths: string[];
}

export interface DialogChoices {
  raiseCap: boolean;
  includeImages: boolean;
  selectedExtensions: ReadonlySet<string>;
  excludedFolders: ReadonlySet<string>;
}

export interface Derived {
  isFolder: boolean;
  /** A single picked picture: only the images switch lets it in. */
  imageFile: boolean;
  softExceeded: boolean;
  hardExceeded: boolean;
  hasPdf: boolean;
  activeCap: number;
  skippedOverLimit: number;
  selected: { count: number; bytes: number };
  supported: { count: number; bytes: number };
  /** The folder's image files, which only the images switch lets in. */
  images: { count: number; bytes: number };
  canConfirm: boolean;
}

const parentOf = (p: string): string | null => {
  const cut = p.lastIndexOf('/');
  return cut < 0 ? null : p.slice(0, cut);
};

/** The folder's ancestors, nearest first ("a/b/c" gives "a/b", "a"). */
export function ancestorsOf(p: string): string[] {
  const out: string[] = [];
  for (let up = parentOf(p); up !== null; up = parentOf(up)) out.push(up);
  return out;
}

const sumOf = (formats: FormatCount[], pick: (ext: string) => boolean) =>
  formats.reduce((acc, f) => (pick(f.ext.toLowerCase()) ? { count: acc.count + f.count, bytes: acc.bytes + f.bytes } : acc), { count: 0, bytes: 0 });

/** The default extensions the preview holds, or all of them when it holds no files at all. */
export function initialExtensions(preview: FolderFormatPreview): Set<string> {
  if (preview.formats.length === 0) return new Set(DEFAULT_INCLUDE_EXTENSIONS);
  const present = new Set(preview.formats.map((f) => f.ext.toLowerCase()));
  return new Set(DEFAULT_INCLUDE_EXTENSIONS.filter((e) => present.has(e)));
}

export function derive(preview: FolderFormatPreview | null, sourceType: 'file' | 'folder', choices: DialogChoices, state: { loading: boolean; error: string | null }): Derived {
  const isFolder = sourceType === 'folder';
  const formats = preview?.formats ?? [];
  const isFilePreview = preview?.isFile === true;
  const softExceeded = !!preview && (preview.oversizedSoft > 0 || (isFilePreview && preview.totalBytes > MAX_FILE_SIZE_BYTES));
  const hardExceeded = !!preview && (preview.oversizedHard > 0 || (isFilePreview && preview.totalBytes > HARD_MAX_FILE_SIZE_BYTES));
  const hasPdf = formats.some((f) => f.ext.toLowerCase() === 'pdf');
  const activeCap = choices.raiseCap ? HARD_MAX_FILE_SIZE_BYTES : MAX_FILE_SIZE_BYTES;
  const skippedOverLimit = preview ? (choices.raiseCap ? preview.oversizedHard : preview.oversizedSoft) : 0;
  const isImage = (ext: string) => IMAGE_EXTENSIONS.includes(ext);
  const isSelected = (ext: string) => choices.selectedExtensions.has(ext) || (choices.includeImages && isImage(ext));
  const supported = sumOf(formats, (e) => DEFAULT_INCLUDE_EXTENSIONS.includes(e) || isImage(e));
  const images = sumOf(formats, isImage);
  let selected = sumOf(formats, isSelected);
  if (preview) {
    for (const folder of outermostExcluded(preview.folders, choices.excludedFolders)) {
      const gone = sumOf(folder.formats, isSelected);
      selected = { count: selected.count - gone.count, bytes: selected.bytes - gone.bytes };
    }
  }
  selected = { count: Math.max(0, selected.count), bytes: Math.max(0, selected.bytes) };
  const imageFile = !isFolder && formats.some((f) => isImage(f.ext.toLowerCase()));
  const ready = !state.loading && !state.error && !!preview;
  const canConfirm = ready && (isFolder ? selected.count > 0 : !hardExceeded && (!softExceeded || choices.raiseCap) && (!imageFile || choices.includeImages));
  return { isFolder, imageFile, softExceeded, hardExceeded, hasPdf, activeCap, skippedOverLimit, selected, supported, images, canConfirm };
}

/** Excluded folders that lie in no other excluded folder, as the preview lists them. */
function outermostExcluded(folders: FolderSummary[], excluded: ReadonlySet<string>): FolderSummary[] {
  return folders.filter((f) => excluded.has(f.path) && !ancestorsOf(f.path).some((a) => excluded.has(a)));
}

export function hasChildren(folders: FolderSummary[], p: string): boolean {
  return folders.some((f) => f.path !== p && parentOf(f.path) === p);
}

/** Top-level folders always; a deeper one when every listed ancestor is expanded. */
export function visibleFolders(folders: FolderSummary[], expanded: ReadonlySet<string>): FolderSummary[] {
  const listed = new Set(folders.map((f) => f.path));
  return folders.filter((f) => ancestorsOf(f.path).every((a) => !listed.has(a) || expanded.has(a)));
}

export function isShownExcluded(p: string, excluded: ReadonlySet<string>): boolean {
  return excluded.has(p) || ancestorsOf(p).some((a) => excluded.has(a));
}

/** Ticking drops the folder and every excluded folder below it; unticking then adds the folder itself. */
export function toggleFolder(excluded: ReadonlySet<string>, p: string, tick: boolean): Set<string> {
  const next = new Set([...excluded].filter((x) => x !== p && !x.startsWith(`${p}/`)));
  if (!tick) next.add(p);
  return next;
}

export function choiceOf(sourceType: 'file' | 'folder', choices: DialogChoices, derived: Pick<Derived, 'softExceeded' | 'imageFile'>): SourceChoice {
  const isFolder = sourceType === 'folder';
  return {
    ignoreSizeLimit: derived.softExceeded && choices.raiseCap,
    includeImages: choices.includeImages,
    // With images on, a folder takes every image format: a picture added to it later is read too. A single picture
    // is let in the same way, or its source's scan would refuse it.
    includeExtensions: isFolder
      ? [...DEFAULT_INCLUDE_EXTENSIONS.filter((e) => choices.selectedExtensions.has(e)), ...(choices.includeImages ? IMAGE_EXTENSIONS : [])]
      : [...DEFAULT_INCLUDE_EXTENSIONS, ...(derived.imageFile && choices.includeImages ? IMAGE_EXTENSIONS : [])],
    excludedPaths: isFolder ? [...choices.excludedFolders] : [],
  };
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

/**
 * The filters of "Add file": documents and images together first, so a picture shows without a change of filter,
 * then each kind alone.
 */
export function fileFilters(names: { all: string; documents: string; images: string }): FileFilter[] {
  return [
    { name: names.all, extensions: [...DEFAULT_INCLUDE_EXTENSIONS, ...IMAGE_EXTENSIONS] },
    { name: names.documents, extensions: [...DEFAULT_INCLUDE_EXTENSIONS] },
    { name: names.images, extensions: [...IMAGE_EXTENSIONS] },
  ];
}

/** The extensions typed in the settings editor (a comma-separated text) as the source keeps them. */
export function parseExtensions(typed: string): string[] {
  const list = typed
    .split(',')
    .map((e) => e.trim().toLowerCase().replace(/^\./, ''))
    .filter((e) => e !== '');
  return [...new Set(list)];
}

export function lastComponent(p: string): string {
  const parts = p.split(/[\\/]/).filter((x) => x !== '');
  return parts.length > 0 ? parts[parts.length - 1]! : p;
}
