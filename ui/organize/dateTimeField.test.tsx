// The task editor's date and time, typed in the interface's order: the text each locale writes and what it reads back.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { DateTimeField, formatLocalDateTime, parseLocalDateTime } from './dateTimeField';

afterEach(cleanup);

describe('date and time in the locale\'s order', () => {
  it.each([
    ['pt-BR', '2026-03-05T14:07', '05/03/2026 14:07'],
    ['pt-BR', '2026-12-31T00:00', '31/12/2026 00:00'],
    ['en', '2026-03-05T14:07', '03/05/2026 14:07'],
    ['pt-BR', '', ''],
    ['pt-BR', 'garbage', ''],
  ])('%s writes %s as "%s" and reads it back', (locale, value, text) => {
    expect(formatLocalDateTime(value, locale)).toBe(text);
    if (text) expect(parseLocalDateTime(text, locale)).toBe(value);
  });

  it.each([
    ['5/3/2026 9:05', '2026-03-05T09:05'],
    ['05-03-2026 14h07', '2026-03-05T14:07'],
    ['   ', ''],
    ['31/02/2026 10:00', null],
    ['05/13/2026 10:00', null],
    ['05/03/2026 24:00', null],
    ['05/03/26 10:00', null],
    ['05/03/2026', null],
  ])('pt-BR reads "%s" as %s', (text, value) => {
    expect(parseLocalDateTime(text, 'pt-BR')).toBe(value);
  });

  it('hands on only what reads as a date, puts the last good one back on leaving, and shows a change from outside', () => {
    const seen: string[] = [];
    function Host() {
      const [value, setValue] = useState('2026-03-05T14:07');
      return (
        <>
          <DateTimeField id="due" value={value} locale="pt-BR" letters={{ day: 'dd', month: 'mm', year: 'aaaa' }} invalid="invalid" onChange={(v) => (seen.push(v), setValue(v))} />
          <button onClick={() => setValue('2026-04-01T08:00')}>preset</button>
        </>
      );
    }
    render(<Host />);
    const input = screen.getByRole('textbox') as HTMLInputElement;
    expect(input.value).toBe('05/03/2026 14:07');
    expect(input.placeholder).toBe('dd/mm/aaaa hh:mm');
    fireEvent.change(input, { target: { value: '06/03/2026 1' } });
    expect(input.getAttribute('aria-invalid')).toBe('true');
    fireEvent.change(input, { target: { value: '06/03/2026 10:30' } });
    fireEvent.change(input, { target: { value: '06/03/2026 10:3x9' } });
    fireEvent.blur(input);
    expect(input.value).toBe('06/03/2026 10:30');
    fireEvent.click(screen.getByRole('button', { name: 'preset' }));
    expect(input.value).toBe('01/04/2026 08:00');
    fireEvent.change(input, { target: { value: '' } });
    expect(seen).toEqual(['2026-03-06T10:30', '']);
  });
});
