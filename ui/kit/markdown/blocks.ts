// Long Markdown cut into runs of whole top-level blocks, so a view parses again only the run that changed (the
// tail of a streaming reply) and a very long text is drawn run by run instead of in one long task.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const MATH = /^ {0,3}\$\$/;
// Definitions are looked up across the whole text; a text holding one is kept in one piece.
const DEFINITION = /^ {0,3}\[[^\]\n]+\]:/m;

export const BLOCK_RUN_CHARS = 2000;

export function splitMarkdownBlocks(text: string, target = BLOCK_RUN_CHARS): string[] {
  if (text.length <= target || DEFINITION.test(text)) return [text];
  const lines = text.split('\n');
  const runs: string[] = [];
  let start = 0;
  let offset = 0;
  let fence: string | null = null;
  let math = false;
  let blank = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    const lineStart = offset;
    offset += line.length + 1;
    if (fence !== null) {
      const m = FENCE.exec(line);
      if (m && m[1]![0] === fence[0] && m[1]!.length >= fence.length && line.trim() === m[1]) fence = null;
      continue;
    }
    if (math) {
      if (line.includes('$$')) math = false;
      continue;
    }
    const isBlank = line.trim() === '';
    // A new run starts at an unindented line after a blank one, once the current run is long enough.
    if (blank && !isBlank && !/^[ \t]/.test(line) && lineStart - start >= target) {
      runs.push(text.slice(start, lineStart));
      start = lineStart;
    }
    blank = isBlank;
    const f = FENCE.exec(line);
    if (f) fence = f[1]!;
    else if (MATH.test(line)) math = !line.trimStart().slice(2).includes('$$');
  }
  runs.push(text.slice(start));
  return runs;
}
