// The action road over a real page store and a scripted agent, on fake timers: the paste, its fallbacks, spacing and
// de-duplication, cancellation, and the answer to a request from another window.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../shell/testing/fixture';
import type { Page } from '../shell/testing/page';
import type { AgentStreamChunk } from './agentClient';
import { ActionProcessor, CANCELLED, CLIPBOARD_DETAILS, PASTE_AND_COPY_FAILED, RECENT_REQUESTS_KEY, type ProcessActionResult } from './actionProcessor';
import { NamedLock } from './namedLock';
import { requestHash } from './actionOutcome';
import { catalogText } from './testing/chatPage';

const fake = useFakeWindows({ serverMode: 'down' });

type Script = (call: { command: string; selection: string | undefined; signal?: AbortSignal }) => AsyncIterable<AgentStreamChunk>;

const outcome = (args: unknown): AgentStreamChunk => ({ id: 'r', text: '', isComplete: false, toolCalls: [{ type: 'tool-call', toolCallId: 't', toolName: 'submit_action_outcome', args }] });
const metrics = { inputTokens: 1, outputTokens: 2, totalTokens: 3, processingTimeMs: 4, model: 'offline', success: true };

function answering(...chunks: AgentStreamChunk[]): Script {
  return async function* () {
    for (const c of chunks) yield c;
  };
}

async function rig(script: Script, options: { page?: Page } = {}) {
  const page = options.page ?? (await fake.open('main'));
  const calls: Array<{ command: string; selection: string | undefined; window: string | undefined; at: number }> = [];
  const processor = new ActionProcessor({
    read: page.state,
    bridge: page.win.bridge,
    bus: page.bus,
    storage: fake.hub.storage.forWindow('main'),
    lock: new NamedLock(null),
    t: catalogText('en'),
    agent: {
      processAction(command, _entries, selection, currentWindow, _focused, _category, _docs, signal) {
        calls.push({ command, selection, window: currentWindow, at: Date.now() });
        return script({ command, selection, ...(signal ? { signal } : {}) });
      },
    },
  });
  const pasted: string[] = [];
  const copied: string[] = [];
  fake.hub.commandHandlers.set('paste_text_to_active_window', (a) => void pasted.push((a as { text: string }).text));
  fake.hub.commandHandlers.set('copy_text_for_paste', (a) => void copied.push((a as { text: string }).text));
  fake.hub.commandHandlers.set('get_active_window_title', () => 'Notes — draft');
  const run = async (command: string, selectedText?: string, extra: Record<string, unknown> = {}): Promise<ProcessActionResult> => {
    const p = processor.processAction(command, page.state().config.services, { ...(selectedText !== undefined ? { selectedText } : {}), ...extra });
    await vi.advanceTimersByTimeAsync(1_100);
    return p;
  };
  const actions = () => page.state().history.entries.filter((e) => e.type === 'action');
  return { page, processor, calls, pasted, copied, run, actions };
}

const write = (text: string, position?: string, format?: string) => outcome({ textTransformation: { type: 'write', text, ...(position ? { position } : {}), ...(format ? { format } : {}) } });

describe('pasting the result', () => {
  it('an action on "abc" positioned after pastes exactly "abc" followed by the result, and records it', async () => {
    const r = await rig(answering({ id: 'r', text: 'thinking', isComplete: false }, { ...write(' and more', 'after'), metrics }));
    const result = await r.run('continue this', 'abc', { trigger: { type: 'quick_action', id: 'qa1' } });
    expect(result).toMatchObject({ success: true, steps: 1, metrics });
    expect(r.pasted).toEqual(['abc and more']);
    expect(r.calls).toEqual([expect.objectContaining({ command: 'continue this', selection: 'abc', window: 'Notes — draft' })]);
    expect(r.actions()).toEqual([
      expect.objectContaining({ input: 'continue this', output: ' and more', reply: 'Done. Applied your requested action.', responseType: 'mixed', trigger: { type: 'quick_action', id: 'qa1' }, contextIds: [] }),
    ]);
    const app = r.page.state().app;
    expect([app.isProcessingAction, app.isWriting, app.toolOperationState.isActive, app.activeAIRequest]).toEqual([false, false, false, null]);
  });

  it('a CSV result is pasted as tab-separated rows; the history keeps what the agent wrote', async () => {
    const r = await rig(answering(write('a,b\n1,2', 'replace', 'csv')));
    await r.run('make a table', 'stuff');
    expect(r.pasted).toEqual(['a\tb\n1\t2']);
    expect(r.actions()[0]).toMatchObject({ output: 'a,b\n1,2' });
  });

  it('a patch edits the selection in place; on an empty selection nothing is pasted', async () => {
    const patch = outcome({ textTransformation: { type: 'patch', edits: [{ old: 'teh', new: 'the', all: true }] } });
    const r = await rig(answering(patch));
    await r.run('fix spelling', 'teh cat teh');
    expect(r.pasted).toEqual(['the cat the']);
    fake.hub.commandHandlers.set('capture_selected_text', () => '');
    await r.run('fix spelling again', '');
    expect(r.pasted).toHaveLength(1);
    expect(r.actions()[0]).toMatchObject({ input: 'fix spelling again', output: '', responseType: 'conversational' });
  });

  it('without a given selection it reads the one in the application', async () => {
    const r = await rig(answering(write('X')));
    fake.hub.commandHandlers.set('capture_selected_text', () => 'captured words');
    await r.run('shorten');
    expect(r.calls[0]?.selection).toBe('captured words');
  });

  it('a focus change falls back to the clipboard and tells the user', async () => {
    const r = await rig(answering(write('RESULT', 'before')));
    fake.hub.commandHandlers.set('paste_text_to_active_window', () => {
      throw new Error('WINDOW_FOCUS_CHANGED: Focused window has changed. Aborting paste for safety.');
    });
    const result = await r.run('prefix', 'abc');
    expect(result).toMatchObject({ success: true, copiedToClipboard: true });
    expect(r.copied).toEqual(['RESULTabc']);
    expect(r.page.state().app.attentionState.currentNotification).toMatchObject({
      type: 'window_focus_changed',
      message: 'Window focus changed during action processing',
      details: CLIPBOARD_DETAILS,
      actionLabel: 'View History',
    });
  });

  it('any other failed paste also leaves the result on the clipboard with a notice', async () => {
    const r = await rig(answering(write('RESULT')));
    fake.hub.commandHandlers.set('paste_text_to_active_window', () => {
      throw new Error('SendInput failed');
    });
    expect(await r.run('rewrite', 'abc')).toMatchObject({ success: true, copiedToClipboard: true });
    expect(r.copied).toEqual(['RESULT']);
    expect(r.page.state().app.attentionState.currentNotification).toMatchObject({ type: 'paste_failed', details: CLIPBOARD_DETAILS });
  });

  it('when paste and clipboard both fail the action fails, says so, and the history keeps the result', async () => {
    const r = await rig(answering(write('RESULT')));
    for (const cmd of ['paste_text_to_active_window', 'copy_text_for_paste'])
      fake.hub.commandHandlers.set(cmd, () => {
        throw new Error('no clipboard');
      });
    expect(await r.run('rewrite', 'abc')).toEqual({ success: false, error: PASTE_AND_COPY_FAILED });
    expect(r.page.state().app.aiErrorState.currentError).toMatchObject({ type: 'action', message: PASTE_AND_COPY_FAILED });
    expect(r.actions()[0]).toMatchObject({ output: 'RESULT' });
  });
});

describe('replies, failures and cancelling', () => {
  it('a text-only answer is the reply: nothing is pasted and the actions timeline opens', async () => {
    const r = await rig(answering({ id: 'r', text: '  Here is what I think. ', isComplete: true, metrics }));
    expect(await r.run('what is this', 'abc')).toMatchObject({ success: true });
    expect(r.pasted).toEqual([]);
    expect(r.actions()[0]).toMatchObject({ output: '', reply: 'Here is what I think.', responseType: 'conversational' });
    expect(r.page.state().chat.chatRovoMode).toBe('actions');
    expect(r.page.state().app.activeRovo).toBe('chat');
  });

  it('without AI services it announces the missing key and fails', async () => {
    const r = await rig(answering(write('X')));
    const missing: unknown[] = [];
    r.page.bus.on('api_key_missing', (p) => missing.push(p));
    const p = r.processor.processAction('rewrite', {}, { selectedText: 'abc' });
    await vi.advanceTimersByTimeAsync(1_100);
    expect(await p).toEqual({ success: false, error: 'Actions service not configured. Please configure API keys in settings.' });
    expect(missing).toEqual([{ service: 'actions', operation: 'action_processing' }]);
    expect(r.calls).toEqual([]);
  });

  it('an error from the agent is reported and nothing is pasted or recorded', async () => {
    const r = await rig(answering({ id: 'r', text: '', isComplete: true, error: 'model overloaded' }));
    expect(await r.run('rewrite', 'abc')).toEqual({ success: false, error: 'model overloaded' });
    expect(r.page.state().app.aiErrorState.currentError).toMatchObject({ message: 'model overloaded', details: 'Failed to process action with AI service' });
    expect([r.pasted, r.actions()]).toEqual([[], []]);
  });

  it('a failure the server described is reported once, in the user’s words, with the status and the provider’s own', async () => {
    const failure = { kind: 'auth', status: 401, providerMessage: 'Incorrect API key provided.', provider: 'Acme AI' };
    const r = await rig(answering({ id: 'r', text: '', isComplete: true, error: 'raw words', failure }));
    const errors: unknown[] = [];
    r.page.store.subscribe((s: { app: { aiErrorState: { currentError: unknown } } }, before: { app: { aiErrorState: { currentError: unknown } } }) => {
      if (s.app.aiErrorState.currentError !== before.app.aiErrorState.currentError && s.app.aiErrorState.currentError) errors.push(s.app.aiErrorState.currentError);
    });
    const title = 'Acme AI did not accept the API key. Check the key of Acme AI in Settings → Models & Providers.';
    expect(await r.run('rewrite', 'abc')).toEqual({ success: false, error: `${title} (HTTP 401 · Incorrect API key provided.)` });
    expect(errors).toEqual([expect.objectContaining({ type: 'action', message: title, details: 'HTTP 401 · Incorrect API key provided.' })]);
    expect([r.pasted, r.actions()]).toEqual([[], []]);
  });

  it('cancelling during the run ends it as cancelled, clears every flag and records nothing', async () => {
    const caller = new AbortController();
    const r = await rig(async function* ({ signal }) {
      yield { id: 'r', text: 'Partial', isComplete: false };
      await new Promise((resolve) => signal?.addEventListener('abort', resolve));
      yield { id: 'r', text: 'Partial answer', isComplete: false };
    });
    const p = r.processor.processAction('rewrite', r.page.state().config.services, { selectedText: 'abc', abortSignal: caller.signal });
    await vi.advanceTimersByTimeAsync(1_100);
    expect(r.page.state().app.isWriting).toBe(true);
    caller.abort();
    expect(await p).toEqual({ success: false, error: CANCELLED, aborted: true });
    const app = r.page.state().app;
    expect([app.isProcessingAction, app.isWriting, app.toolOperationState.isActive, app.activeAIRequest, app.aiErrorState.hasError]).toEqual([false, false, false, null, false]);
    expect([r.pasted, r.actions()]).toEqual([[], []]);
  });
});

describe('one action at a time', () => {
  it('the same command and selection within 3 s is answered as a repeat and does nothing; 4 s later it runs again', async () => {
    const r = await rig(answering(write('X')));
    expect(await r.run('rewrite', 'abc')).toMatchObject({ success: true, steps: 1 });
    await vi.advanceTimersByTimeAsync(900);
    expect(await r.run('rewrite', 'abc')).toEqual({ success: true, deduplicated: true });
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await r.run('rewrite', 'abc')).toMatchObject({ success: true, steps: 1 });
    expect(r.calls).toHaveLength(2);
    expect(r.pasted).toEqual(['X', 'X']);
  });

  it('requests are spaced 1 s apart and run one after the other, paste included', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const r = await rig(async function* ({ command }) {
      if (command === 'first') await gate;
      yield write(`${command}!`);
    });
    const started = Date.now();
    const first = r.processor.processAction('first', r.page.state().config.services, { selectedText: 'a' });
    const second = r.processor.processAction('second', r.page.state().config.services, { selectedText: 'b' });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(r.calls.map((c) => c.command)).toEqual(['first']);
    release();
    await vi.advanceTimersByTimeAsync(1_100);
    await Promise.all([first, second]);
    expect(r.pasted).toEqual(['first!', 'second!']);
    expect(r.calls[1]!.at - started).toBeGreaterThanOrEqual(1_000);
  });

  it('the recent-request map keeps entries for 6 s', async () => {
    const r = await rig(answering(write('X')));
    const storage = fake.hub.storage.forWindow('main');
    const now = Date.now();
    storage.setItem(RECENT_REQUESTS_KEY, JSON.stringify({ five: now - 5_000, seven: now - 7_000 }));
    await r.run('rewrite', 'abc');
    const kept = JSON.parse(storage.getItem(RECENT_REQUESTS_KEY) ?? '{}') as Record<string, number>;
    expect(Object.keys(kept).sort()).toEqual(['five', requestHash('rewrite|abc')].sort());
  });

  it('a repeated request from another window is answered, saying it was a repeat', async () => {
    let processor: ActionProcessor | null = null;
    const page = await fake.open('main', { services: { processAction: (c, s, o) => processor!.processAction(c, s, o) } });
    const r = await rig(answering(write('X')), { page });
    processor = r.processor;
    const answers: unknown[] = [];
    page.bus.on('action_processing_result', (p) => answers.push(p));
    const request = (requestId: string) => ({ requestId, command: 'rewrite', selectedText: 'abc', currentWindow: 'Notes' });
    page.bus.emit('action_processing_request', request('r1'));
    await vi.advanceTimersByTimeAsync(1_100);
    page.bus.emit('action_processing_request', request('r2'));
    await vi.advanceTimersByTimeAsync(1_100);
    expect(answers).toEqual([
      expect.objectContaining({ requestId: 'r1', success: true }),
      { requestId: 'r2', success: true, result: { success: true, deduplicated: true } },
    ]);
    expect(r.pasted).toEqual(['X']);
  });
});
