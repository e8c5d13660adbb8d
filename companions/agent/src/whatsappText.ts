// Texts of the messaging channel: phone numbers compared as digits, and the assistant's Markdown turned into
// WhatsApp's own formatting and cut into messages below its size limit.

/** Below WhatsApp's message limit, and short enough that the phone shows a part without folding it away. */
export const MESSAGE_LIMIT = 4000;

/**
 * The digits of a phone number written any usual way ("+55 11 91234-5678", "(555) 123.4567", "5511912345678@s.whatsapp.net",
 * a device suffix ":12"), or null when it is not a phone number (E.164: at most 15 digits).
 */
export function phoneDigits(text: string): string | null {
  const user = text.trim().replace(/@s\.whatsapp\.net$/i, '').replace(/:\d+$/, '');
  if (!/^\+?[\d\s\-().]+$/.test(user)) return null;
  const digits = user.replace(/\D/g, '');
  return digits.length >= 6 && digits.length <= 15 ? digits : null;
}

/** Markdown as the model writes it, in WhatsApp's formatting: *bold*, _italic_, ~strike~, • lists, plain links. */
export function toWhatsApp(markdown: string): string {
  const out: string[] = [];
  let fenced = false;
  for (const line of markdown.replace(/\r\n/g, '\n').split('\n')) {
    if (/^\s*```/.test(line)) {
      fenced = !fenced;
      out.push(line.trim().startsWith('```') ? '```' : line);
      continue;
    }
    if (fenced) {
      out.push(line);
      continue;
    }
    let l = line;
    const heading = /^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$/.exec(l);
    if (heading) l = `**${heading[1]}**`;
    l = l.replace(/^(\s*)[-*+]\s+\[( |x|X)\]\s+/, (_, indent: string, mark: string) => `${indent}${mark === ' ' ? '☐' : '☑'} `);
    l = l.replace(/^(\s*)[-*+]\s+/, '$1• ');
    if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(l)) l = '';
    out.push(inline(l));
  }
  return out.join('\n').replace(/\n{3,}/g, '\n\n').trim();
}

function inline(line: string): string {
  // Inline code is left as it stands: WhatsApp shows `code` in monospace too.
  const parts = line.split(/(`[^`]+`)/);
  return parts
    .map((part, i) => {
      if (i % 2 === 1) return part;
      const BOLD = '\u0001';
      return part
        .replace(/!\[([^\]]*)\]\(([^)\s]+)[^)]*\)/g, (_, alt: string, url: string) => (alt ? `${alt} (${url})` : url))
        .replace(/\[([^\]]+)\]\(([^)\s]+)[^)]*\)/g, (_, text: string, url: string) => (text === url ? url : `${text} (${url})`))
        .replace(/(\*\*|__)(?=\S)(.+?)(?<=\S)\1/g, `${BOLD}$2${BOLD}`)
        .replace(/(^|[^\w*])\*(?=\S)([^*]+?)(?<=\S)\*(?!\w)/g, '$1_$2_')
        .replace(/~~(?=\S)(.+?)(?<=\S)~~/g, '~$1~')
        .replaceAll(BOLD, '*');
    })
    .join('');
}

/** Cuts a text into messages of at most `limit` characters, at a paragraph, a line or a word where it can. */
export function splitMessage(text: string, limit = MESSAGE_LIMIT): string[] {
  const parts: string[] = [];
  let rest = text.trim();
  while (rest.length > limit) {
    const window = rest.slice(0, limit);
    let cut = window.lastIndexOf('\n\n');
    if (cut < limit / 2) cut = window.lastIndexOf('\n');
    if (cut < limit / 2) cut = window.lastIndexOf(' ');
    if (cut < limit / 2) cut = limit;
    parts.push(rest.slice(0, cut).trimEnd());
    rest = rest.slice(cut).trimStart();
  }
  if (rest) parts.push(rest);
  return parts;
}
