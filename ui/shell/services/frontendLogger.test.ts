// The page logger: line form, 100 ms batches through write_frontend_log, data conversion and failures kept from callers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invokeFrom } from '../bridge/seams';
import { FLUSH_DELAY_MS, FrontendLogger } from './frontendLogger';

let calls: Array<{ cmd: string; args: any }>;
let fail = false;
let logger: FrontendLogger;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2025-03-07T09:15:02.081Z'));
  calls = [];
  fail = false;
  logger = new FrontendLogger(invokeFrom(async (cmd, args) => {
    calls.push({ cmd, args });
    if (fail) throw new Error('Failed to write frontend log: read-only');
  }));
});
afterEach(() => {
  vi.useRealTimers();
});

describe('page logger', () => {
  it('sends 500 lines logged within 100 ms in one call, in order, each ending with a line feed', async () => {
    for (let i = 0; i < 500; i++) logger.info(`line ${i}`);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS - 1);
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(1);
    expect(calls[0]!.cmd).toBe('write_frontend_log');
    const lines = (calls[0]!.args.content as string).split('\n');
    expect(lines).toHaveLength(501);
    expect(lines[500]).toBe('');
    expect(lines[0]).toBe('[2025-03-07T09:15:02.081Z] INFO: line 0');
    expect(lines[499]).toBe('[2025-03-07T09:15:02.081Z] INFO: line 499');
  });

  it.each([
    ['0', 0],
    ['an empty text', ''],
    ['false', false],
    ['null', null],
  ])('data %s adds no data part', async (_n, data) => {
    logger.warn('m', data);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(calls[0]!.args.content).toBe('[2025-03-07T09:15:02.081Z] WARN: m\n');
  });

  it('an error object becomes its name, message and stack', async () => {
    const e = new TypeError('bad thing');
    logger.error('🚨 Global Error', e);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(calls[0]!.args.content).toBe(
      `[2025-03-07T09:15:02.081Z] ERROR: 🚨 Global Error | Data: ${JSON.stringify({ name: 'TypeError', message: 'bad thing', stack: e.stack })}\n`,
    );
  });

  it('converts errors inside records and lists, and never writes API keys', async () => {
    logger.debug('settings', { list: [new Error('x')], services: { ai: { providers: [{ apiKey: 'sk-abc' }] } } });
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    const content = calls[0]!.args.content as string;
    expect(content).toContain('"list":[{"name":"Error","message":"x"');
    expect(content).not.toContain('sk-abc');
    expect(content).toContain('"apiKey":"[redacted]"');
  });

  it('lines logged while a batch is being written go in the next batch; a failed batch is dropped', async () => {
    let release!: () => void;
    logger = new FrontendLogger(invokeFrom(async (cmd, args) => {
      calls.push({ cmd, args });
      if (calls.length === 1) await new Promise<void>((r) => (release = r));
      if (fail) throw new Error('disk full');
    }));
    fail = true;
    logger.log('INFO', 'a');
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    logger.log('INFO', 'b');
    logger.log('INFO', 'c');
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(calls.map((c) => c.args.content)).toEqual(['[2025-03-07T09:15:02.081Z] INFO: a\n', '[2025-03-07T09:15:02.181Z] INFO: b\n[2025-03-07T09:15:02.181Z] INFO: c\n']);
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS * 5);
    expect(calls).toHaveLength(2);
    expect(logger.isWriting).toBe(false);
  });

  it('never fails its caller, even for data that holds itself', async () => {
    const cyclic: Record<string, unknown> = { name: 'loop' };
    cyclic.self = cyclic;
    expect(() => logger.info('cyclic', cyclic)).not.toThrow();
    expect(() => logger.info('bigint', { n: 1n })).not.toThrow();
    await vi.advanceTimersByTimeAsync(FLUSH_DELAY_MS);
    expect(calls[0]!.args.content).toContain('"self":"[Circular]"');
  });

  it('one instance per page', () => {
    expect(FrontendLogger.getInstance()).toBe(FrontendLogger.getInstance());
  });
});
