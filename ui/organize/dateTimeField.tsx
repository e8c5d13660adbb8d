// A date and time typed in the interface's order. The browser's own date-time input draws its fields in the
// browser's language, whatever the page speaks; this one writes and reads them as the interface's locale does.
import { useEffect, useState } from 'react';
import { Input } from '../kit';

type Part = 'day' | 'month' | 'year' | 'hour' | 'minute';

// The order of the date's three numbers in a locale, and the mark between them.
function dateOrder(locale: string): { order: Part[]; separator: string } {
  const parts = new Intl.DateTimeFormat(locale, { year: 'numeric', month: '2-digit', day: '2-digit' }).formatToParts(new Date(2026, 11, 31));
  const order = parts.map((p) => p.type).filter((t): t is Part => t === 'day' || t === 'month' || t === 'year');
  const separator = parts.find((p) => p.type === 'literal')?.value ?? '/';
  return { order, separator };
}

const pad = (n: number, width = 2) => String(n).padStart(width, '0');

/** "2026-03-05T14:07" (the form's text) as the locale writes it, on a 24-hour clock: "05/03/2026 14:07" in pt-BR. */
export function formatLocalDateTime(value: string, locale: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/.exec(value);
  if (!m) return '';
  const [, year, month, day, hour, minute] = m;
  const { order, separator } = dateOrder(locale);
  const numbers: Record<string, string> = { day: day!, month: month!, year: year! };
  return `${order.map((p) => numbers[p]).join(separator)} ${hour}:${minute}`;
}

/** What the user typed, back to the form's text; '' when blank, null when it names no real date and time. */
export function parseLocalDateTime(text: string, locale: string): string | null {
  if (text.trim() === '') return '';
  const numbers = text.match(/\d+/g)?.map(Number) ?? [];
  if (numbers.length !== 5) return null;
  const { order } = dateOrder(locale);
  const got = Object.fromEntries(order.map((p, i) => [p, numbers[i]!])) as Record<Part, number>;
  [got.hour, got.minute] = [numbers[3]!, numbers[4]!];
  const { year, month, day, hour, minute } = got;
  const date = new Date(year, month - 1, day, hour, minute);
  const real = year >= 1000 && year <= 9999 && hour < 24 && minute < 60 && date.getFullYear() === year && date.getMonth() === month - 1 && date.getDate() === day;
  return real ? `${pad(year, 4)}-${pad(month)}-${pad(day)}T${pad(hour)}:${pad(minute)}` : null;
}

/** The placeholder of the field: the locale's order spelt with the given letters ("dd/mm/aaaa hh:mm"). */
function placeholderOf(locale: string, letters: Record<'day' | 'month' | 'year', string>): string {
  const { order, separator } = dateOrder(locale);
  return `${order.map((p) => letters[p as 'day' | 'month' | 'year']).join(separator)} hh:mm`;
}

export function DateTimeField({
  id,
  value,
  onChange,
  locale,
  letters,
  invalid,
}: {
  id: string;
  value: string;
  onChange: (value: string) => void;
  locale: string;
  letters: Record<'day' | 'month' | 'year', string>;
  invalid: string;
}) {
  const [text, setText] = useState(() => formatLocalDateTime(value, locale));
  // A change from outside (a preset, another task) shows; what is being typed stays.
  useEffect(() => {
    if (parseLocalDateTime(text, locale) !== value) setText(formatLocalDateTime(value, locale));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value, locale]);
  const parsed = parseLocalDateTime(text, locale);
  return (
    <Input
      id={id}
      inputMode="numeric"
      value={text}
      placeholder={placeholderOf(locale, letters)}
      aria-invalid={parsed === null}
      title={parsed === null ? invalid : undefined}
      onChange={(e) => {
        setText(e.target.value);
        const next = parseLocalDateTime(e.target.value, locale);
        if (next !== null) onChange(next);
      }}
      onBlur={() => {
        if (parsed === null) setText(formatLocalDateTime(value, locale));
      }}
      className="text-xs tabular-nums aria-[invalid=true]:border-destructive"
    />
  );
}
