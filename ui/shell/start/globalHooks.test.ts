// The page's last-resort error reports and the native log records it drops.
import { describe, expect, it } from 'vitest';
import { installGlobalErrorHooks, stripTerminalSequences } from './globalHooks';

function rejection(reason: unknown): Event {
  const e = new Event('unhandledrejection', { cancelable: true });
  Object.assign(e, { reason });
  return e;
}

describe('global error hooks', () => {
  it('log rejections and errors through the page logger and suppress the default report', () => {
    const target = new EventTarget();
    const lines: Array<[string, unknown]> = [];
    const remove = installGlobalErrorHooks(target as unknown as Window, { error: (m, d) => void lines.push([m, d]) });

    const err = new TypeError('bad thing');
    const r1 = rejection(err);
    target.dispatchEvent(r1);
    const r2 = rejection({ code: 7 });
    target.dispatchEvent(r2);
    const e3 = new Event('error', { cancelable: true });
    Object.assign(e3, { message: 'Uncaught boom', error: new Error('boom') });
    target.dispatchEvent(e3);

    expect(lines[0]).toEqual(['🚨 Unhandled Promise Rejection', { reason: { name: 'TypeError', message: 'bad thing', stack: err.stack } }]);
    expect(lines[1]).toEqual(['🚨 Unhandled Promise Rejection', { reason: { code: 7 } }]);
    expect(lines[2]![0]).toBe('🚨 Global Error');
    expect(lines[2]![1]).toMatchObject({ error: 'boom' });
    expect([r1, r2, e3].every((e) => e.defaultPrevented)).toBe(true);

    remove();
    target.dispatchEvent(rejection('late'));
    expect(lines).toHaveLength(3);
  });

  it('a logger that throws still suppresses the report', () => {
    const target = new EventTarget();
    installGlobalErrorHooks(target as unknown as Window, {
      error: () => {
        throw new Error('logger down');
      },
    });
    const e = rejection('x');
    expect(() => target.dispatchEvent(e)).not.toThrow();
    expect(e.defaultPrevented).toBe(true);
  });

  it('terminal colour sequences come out of native log text', () => {
    expect(stripTerminalSequences('\u001b[32mINFO\u001b[0m ready \u001b[1;31m!\u001b[0m')).toBe('INFO ready !');
  });
});
