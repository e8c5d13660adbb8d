// The overlay panel in window main on fake timers: what sizes it asks for and when, click-through, the chat's
// phases, its status views and late native answers.
import { describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, screen } from '@testing-library/react';
import { useFakeWindows } from '../shell/testing/fixture';
import { renderPanel } from './testing/renderPanel';
import { meetingRecord } from '../organize/testing/fakeRecorder';

const fake = useFakeWindows({ serverMode: 'down', teardown: cleanup });

const hint = {
  ruleId: 'r1',
  seedPrompt: 'Summarise',
  screenshotDataUrl: '',
  windowInfo: { app_name: 'Notes.exe', window_title: 'Plan' },
  copy: 'Summarise this note?',
  actions: [{ id: 'go', label: 'Summarise', primary: true }],
};

async function floating(rig: Awaited<ReturnType<typeof renderPanel>>) {
  await rig.page.state().config.updateSurfaceAccess({ mode: 'floating' });
  await rig.advance(1000);
}

describe('overlay panel sizes', () => {
  it('edge-touch idle asks for the strip with no margin and lets clicks through; a hint turns both around', async () => {
    const rig = await renderPanel(fake);
    expect(rig.resizes()).toEqual([[96, 18, 0]]);
    expect(rig.calls).toContain('clickThrough:true');
    expect(rig.invoked('show_window_without_activating')).toHaveLength(1);
    expect(screen.getByTestId('edge-strip')).toBeTruthy();

    rig.page.state().hints.setCurrentHint(hint);
    await rig.advance();
    expect(rig.resizes().at(-1)).toEqual([420, 142, 16]);
    expect(rig.calls.at(-1)).toBe('clickThrough:false');
    expect(screen.getByTestId('hint').textContent).toContain('Notes · Plan');
  });

  it('floating idle asks for the orb with no bottom margin', async () => {
    const rig = await renderPanel(fake);
    await floating(rig);
    expect(rig.resizes().at(-1)).toEqual([76, 40, null]);
    expect(screen.getByTestId('orb')).toBeTruthy();
  });

  it.each([
    [{ width: 1920, height: 1080 }, [1632, 972]],
    [{ width: 1280, height: 720 }, [1088, 648]],
  ])('opening the chat on %o asks for %o after 200 ms; a second open meanwhile is ignored', async (scr, size) => {
    const rig = await renderPanel(fake, { screen: scr });
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(100);
    await fake.hub.windows.get('main')!.bridge.emitTo('main', 'edge-touch-activated');
    await rig.advance(99);
    expect(rig.resizes()).toHaveLength(1);
    await rig.advance(1);
    expect(rig.resizes()).toEqual([
      [96, 18, 0],
      [size[0], size[1], 16],
    ]);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('chat');
    expect(screen.getByTestId('chat-peek').dataset.open).toBe('true');
    await rig.advance(1000);
    expect(rig.resizes()).toHaveLength(2);
  });

  it('a chat opened from elsewhere (the first-run seed) opens as the strip opens it, and closes the same way', async () => {
    const rig = await renderPanel(fake);
    rig.page.state().app.openRovo('chat');
    await rig.advance(199);
    expect(rig.resizes()).toHaveLength(1);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('opening');
    await rig.advance(1);
    expect(rig.resizes().at(-1)).toEqual([1632, 972, 16]);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('chat');
    expect(screen.getByTestId('chat-peek').dataset.open).toBe('true');
    fireEvent.click(screen.getAllByLabelText('Close Chat')[0]!);
    await rig.advance(200);
    expect(rig.resizes().at(-1)).toEqual([96, 18, 0]);
    expect(rig.calls.at(-1)).toBe('clickThrough:true');
  });

  it('closing the chat keeps its size for 200 ms, then asks for the strip at once', async () => {
    const rig = await renderPanel(fake);
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(300);
    fireEvent.click(screen.getAllByLabelText('Close Chat')[0]!);
    await rig.advance(199);
    expect(rig.resizes().at(-1)).toEqual([1632, 972, 16]);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('closing');
    await rig.advance(1);
    expect(rig.resizes().at(-1)).toEqual([96, 18, 0]);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('idle');
    expect(rig.page.state().app.activeRovo).toBeNull();
    expect(screen.getByTestId('edge-strip')).toBeTruthy();
  });

  it('collapsing the bar to the orb waits 560 ms, and a change within that time cancels it', async () => {
    const rig = await renderPanel(fake);
    await floating(rig);
    fireEvent.mouseEnter(screen.getByTestId('panel-shell'));
    await rig.advance(200);
    expect(rig.resizes().at(-1)).toEqual([480, 56, null]);
    fireEvent.mouseLeave(screen.getByTestId('panel-shell'));
    // The bar collapses 500 ms after the pointer left; the window follows 560 ms after that.
    await rig.advance(500);
    await rig.advance(300);
    expect(rig.resizes().at(-1)).toEqual([480, 56, null]);
    rig.page.state().app.setRecording(true);
    await rig.advance();
    expect(rig.resizes().at(-1)).toEqual([440, 112, null]);
    await rig.advance(1000);
    expect(rig.resizes().filter((r) => r[0] === 76)).toHaveLength(1);
    rig.page.state().app.setRecording(false);
    await rig.advance(559);
    expect(rig.resizes().at(-1)).toEqual([440, 112, null]);
    await rig.advance(1);
    expect(rig.resizes().at(-1)).toEqual([76, 40, null]);
  });

  it.each([
    ['recording', (s: any) => (s.app.isRecording = true), [440, 112], 'recording-view'],
    ['processing', (s: any) => (s.app.isProcessing = true), [440, 56], 'busy-view'],
    ['transcribing', (s: any) => (s.app.isTranscribing = true), [440, 56], 'busy-view'],
    ['a region capture to the clipboard', (s: any) => Object.assign(s.voice, { pendingScreenshot: { path: '', dataUrl: 'data:image/png;base64,AAAA' }, isPendingScreenshotFlash: true }), [440, 112], 'flash-view'],
  ])('%s shows its view at its size', async (_name, change, size, view) => {
    const rig = await renderPanel(fake);
    rig.page.store.setState((s) => void change(s));
    await rig.advance();
    expect(rig.resizes().at(-1)?.slice(0, 2)).toEqual(size);
    expect(screen.getByTestId(view)).toBeTruthy();
  });

  it.each([
    ['copied', {}, 'Copied · record to paste image + transcript'],
    ['not copied', { clipboard_error: 'Failed to put region screenshot on clipboard: busy' }, 'Not copied · record to paste image + transcript'],
  ])('a region screenshot the program %s says so in the flash', async (_name, extra, line) => {
    const rig = await renderPanel(fake);
    void rig.page.state().voice.handleRegionScreenshotCaptured({ png_base64: 'AAAA', purpose: 'clipboard', ...extra });
    await rig.advance();
    expect(screen.getByTestId('flash-view').textContent).toContain(line);
  });

  it('a meeting recording shows its own view', async () => {
    const rig = await renderPanel(fake);
    rig.page.store.setState((s) => {
      s.meetings.activeMeeting = meetingRecord({ id: 'm1', name: 'Weekly', status: 'recording', chunkCount: 3 });
    });
    await rig.advance();
    expect(rig.resizes().at(-1)?.slice(0, 2)).toEqual([440, 112]);
    expect(screen.getByTestId('meeting-view').textContent).toContain('Chunks: 3');
  });

  it('late answers to resizes never bring back an old phase', async () => {
    const held: Array<() => void> = [];
    fake.hub.commandHandlers.set('resize_main_panel_dynamic', () => new Promise((r) => held.push(() => r(null))));
    const rig = await renderPanel(fake);
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(200);
    fireEvent.click(screen.getAllByLabelText('Close Chat')[0]!);
    await rig.advance(200);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('idle');
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(50);
    // Every answer arrives now, oldest first, while the new opening still waits.
    for (const answer of held) answer();
    await rig.advance();
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('opening');
    await rig.advance(150);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('chat');
  });
});

describe('overlay panel behaviour', () => {
  it('starts the native pointer tracking once restored, and sends every later surface change', async () => {
    const rig = await renderPanel(fake);
    expect(rig.invoked('update_surface_access')).toEqual([{ settings: { mode: 'edge-touch', edge: 'bottom', dwellMs: 500 } }]);
    expect(rig.invoked('start_mouse_tracking')).toHaveLength(1);
    await rig.page.state().config.updateSurfaceAccess({ dwellMs: 800 });
    await rig.advance();
    expect(rig.invoked('start_mouse_tracking')).toHaveLength(1);
    expect(rig.invoked('update_surface_access').at(-1)).toEqual({ settings: { mode: 'edge-touch', edge: 'bottom', dwellMs: 800 } });
    rig.unmount();
    await rig.advance();
    expect(rig.invoked('stop_mouse_tracking')).toHaveLength(1);
  });

  it('another window neither resizes nor changes click-through', async () => {
    const rig = await renderPanel(fake, { label: 'unified' });
    await rig.advance(1000);
    expect(rig.resizes()).toEqual([]);
    expect(rig.calls.filter((c) => c.startsWith('clickThrough'))).toEqual([]);
  });

  it('toggle-quick-actions opens the peek and keeps the selection for the typed command', async () => {
    const rig = await renderPanel(fake);
    const main = fake.hub.windows.get('main')!;
    await main.bridge.emitTo('main', 'toggle-quick-actions', { content: 'plain', content_markdown: '**bold**', isSelection: true });
    await rig.advance(100);
    expect(rig.page.state().app.activeRovo).toBe('quickactions');
    expect(rig.resizes().at(-1)).toEqual([480, 460, 16]);
    const input = screen.getByTestId('panel-input') as HTMLTextAreaElement;
    expect(input.placeholder).toBe('Type command text or select a quick action...');
    fireEvent.change(input, { target: { value: 'translate' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await rig.advance(150);
    expect(rig.invoked('return_focus_to_previous_window')).toHaveLength(1);
    expect(rig.calls.find((c) => c.startsWith('action:'))).toBe(`action:${JSON.stringify({ text: 'translate', trigger: 'quick_action_manual', selectedText: '**bold**' })}`);
    expect(rig.page.state().app.activeRovo).toBeNull();
  });

  it('the selected text is forgotten after 10 s', async () => {
    const rig = await renderPanel(fake);
    rig.page.bus.emit('text_selection_detected', { text: 'chosen' });
    await rig.advance(10_000);
    const main = fake.hub.windows.get('main')!;
    await main.bridge.emitTo('main', 'toggle-quick-actions', {});
    await rig.advance(100);
    const input = screen.getByTestId('panel-input');
    fireEvent.change(input, { target: { value: 'x' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await rig.advance(150);
    expect(rig.calls.find((c) => c.startsWith('action:'))).toBe(`action:${JSON.stringify({ text: 'x', trigger: 'quick_action_manual' })}`);
  });

  it('return-to-idle closes the peek and collapses', async () => {
    const rig = await renderPanel(fake);
    rig.page.state().app.openRovo('notifications');
    await rig.advance();
    expect(rig.resizes().at(-1)).toEqual([480, 380, 16]);
    await fake.hub.windows.get('main')!.bridge.emitTo('main', 'return-to-idle');
    await rig.advance(1000);
    expect(rig.page.state().app.activeRovo).toBeNull();
    expect(rig.resizes().at(-1)).toEqual([96, 18, 0]);
  });

  it('typing is mirrored to the chat input 300 ms after the last key, and Enter sends it', async () => {
    const rig = await renderPanel(fake);
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(300);
    const input = screen.getByTestId('panel-input');
    fireEvent.change(input, { target: { value: 'hel' } });
    await rig.advance(200);
    fireEvent.change(input, { target: { value: 'hello' } });
    await rig.advance(299);
    expect(rig.page.state().chat.inputText).toBe('');
    await rig.advance(1);
    expect(rig.page.state().chat.inputText).toBe('hello');
    fireEvent.keyDown(input, { key: 'Enter' });
    await rig.advance();
    expect(rig.calls).toContain('send:hello');
  });

  it('a document ingest shows its tooltip once per job for 12 s', async () => {
    const rig = await renderPanel(fake);
    await floating(rig);
    rig.page.bus.emit('document_ingest_completed', { jobId: 'j1', sourceName: 'Report.pdf', sourceType: 'file' });
    await rig.advance();
    expect(screen.getByRole('tooltip').textContent).toBe('Document ready: Report.pdf');
    await rig.advance(12_000);
    expect(screen.queryByRole('tooltip')).toBeNull();
    rig.page.bus.emit('document_ingest_completed', { jobId: 'j1', sourceName: 'Report.pdf', sourceType: 'file' });
    await rig.advance();
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('a pasted image becomes a removable chip of the next chat message; other files go to the intake', async () => {
    const rig = await renderPanel(fake);
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(300);
    const input = screen.getByTestId('panel-input');
    const image = new File([new Uint8Array([137, 80, 78, 71])], 'shot.png', { type: 'image/png' });
    const doc = new File(['text'], 'notes.txt', { type: 'text/plain' });
    fireEvent.paste(input, { clipboardData: { files: [image, doc] } });
    await vi.waitFor(() => expect(rig.page.state().chat.pendingChatScreenshots).toHaveLength(1), { timeout: 2000, interval: 10 });
    await rig.advance();
    expect(rig.calls).toContain('files:notes.txt');
    fireEvent.click(screen.getByLabelText('Remove image'));
    await rig.advance();
    expect(rig.page.state().chat.pendingChatScreenshots).toHaveLength(0);
  });
});

const action = (extra: Record<string, unknown>) => ({ type: 'action', input: 'fix this', output: '', categoryIds: [], trigger: { type: 'manual' }, ...extra });
const stateButton = () => screen.getByTestId('state-button');

describe('the state button after work finishes', () => {
  it.each<[string, Record<string, unknown>, string, string, string]>([
    ['a text pasted back', action({ output: 'Fixed.', responseType: 'transformation' }), 'success', 'Success!', 'Pronto!'],
    ['a reply sent to the chat', action({ reply: 'It says hello.', responseType: 'conversational' }), 'success_conversational', 'Response sent to chat!', 'Resposta enviada ao chat!'],
    ['a text pasted back with a reply', action({ output: 'Fixed.', reply: 'Also fixed a typo.', responseType: 'mixed' }), 'success_mixed', 'Text transformed + AI response!', 'Texto transformado + resposta da IA!'],
    ['an action that produced nothing', action({}), 'success', 'Success!', 'Pronto!'],
    ['a context capture', { type: 'context', contextId: 'c1', textPreview: 'Notes', sourceWindow: 'Notes.exe', sourceType: 'text' }, 'success_context', 'Context saved!', 'Contexto salvo!'],
    ['a transcription', { type: 'transcription', transcript: 'hello there' }, 'success', 'Success!', 'Pronto!'],
    ['a screenshot', { type: 'screenshot', screenshotPath: '/s/1.png' }, 'success', 'Success!', 'Pronto!'],
  ])('%s shows its success for 3 s', async (_name, entry, state, en, pt) => {
    for (const [locale, title] of [['en', en], ['pt-BR', pt]] as const) {
      const rig = await renderPanel(fake, { locale });
      await floating(rig);
      expect(stateButton().dataset.state).toBe('idle');
      rig.page.state().history.addEntry(entry as never);
      await rig.advance();
      expect(stateButton().dataset.state).toBe(state);
      expect(stateButton().title).toBe(title);
      await rig.advance(3000);
      expect(stateButton().dataset.state).toBe('idle');
      rig.unmount();
    }
  });

  it('entries already there when the store is restored show nothing; a newer one replaces a running success', async () => {
    const rig = await renderPanel(fake);
    await floating(rig);
    rig.page.state().history.addEntry(action({ reply: 'Hi.', responseType: 'conversational' }) as never);
    await rig.advance(2000);
    rig.page.state().history.addEntry({ type: 'context', contextId: 'c2', textPreview: 'x', sourceWindow: 'w', sourceType: 'clipboard' } as never);
    await rig.advance(2000);
    expect(stateButton().dataset.state).toBe('success_context');
    await rig.advance(1000);
    expect(stateButton().dataset.state).toBe('idle');
    rig.unmount();

    const again = await renderPanel(fake);
    await floating(again);
    expect(again.page.state().history.entries.length).toBeGreaterThan(0);
    expect(stateButton().dataset.state).toBe('idle');
  });

  it('a click in a success state does nothing', async () => {
    const rig = await renderPanel(fake);
    await floating(rig);
    const toggle = vi.fn(async () => undefined);
    rig.page.store.setState((s) => void (s.voice.toggleVoiceRecording = toggle));
    rig.page.state().history.addEntry(action({ output: 'Fixed.', reply: 'Done.', responseType: 'mixed' }) as never);
    await rig.advance();
    fireEvent.click(stateButton());
    expect(toggle).not.toHaveBeenCalled();
  });
});

const inMode = (inputMode: string) => (s: any) => void (s.config.services = { ...s.config.services, ai: { ...s.config.services.ai, actionSettings: { inputMode } } });
const contextEntries = (n: number) => (s: any) => void (s.context.entries = Array.from({ length: n + 1 }, (_, i) => ({ id: `e${i}`, content: 'c', isActive: i < n, categoryIds: [] })));
const combination = () => screen.getByTestId('status-border').dataset.combination;

describe('the capability border', () => {
  it.each<[string, Array<(s: any) => void>, string | null, string]>([
    ['idle in transcription mode', [], null, 'default'],
    ['recording in transcription mode, whatever is selected', [(s) => (s.app.isRecording = true), contextEntries(2)], 'picked text', 'transcription'],
    ['recording in action mode with a selection and two active entries', [inMode('action'), (s) => (s.app.isRecording = true), contextEntries(2)], 'picked text', 'full_power'],
    ['recording in action mode with a selection only', [inMode('action'), (s) => (s.app.isRecording = true), contextEntries(0)], 'picked text', 'text_transformation'],
    ['transcribing in quick-action mode with context only', [inMode('quick_action'), (s) => (s.app.isTranscribing = true), contextEntries(1)], null, 'text_generation'],
    ['recording in action mode with neither', [inMode('action'), (s) => (s.app.isRecording = true)], null, 'limited_action'],
    ['idle in action mode with a selection', [inMode('action')], 'picked text', 'selection_ready'],
    ['an AI error over everything', [inMode('action'), (s) => (s.app.isRecording = true), (s) => (s.app.aiErrorState.hasError = true), (s) => (s.app.attentionState.hasAttention = true)], 'picked text', 'ai_error'],
    ['attention over a combination', [inMode('action'), (s) => (s.app.isRecording = true), (s) => (s.app.attentionState.hasAttention = true)], 'picked text', 'attention'],
  ])('%s', async (_name, changes, selection, expected) => {
    const rig = await renderPanel(fake);
    await floating(rig);
    if (selection) rig.page.bus.emit('text_selection_detected', { text: selection });
    rig.page.store.setState((s) => {
      for (const change of changes) change(s);
    });
    await rig.advance();
    expect(combination()).toBe(expected);
    const ring = screen.getByTestId('status-border');
    expect(ring.style.opacity).toBe(expected === 'default' ? '0' : '1');
    expect(ring.closest('[data-testid="panel-shell"]')).toBeTruthy();
  });

  it('a copy counts as a selection in action mode for 10 s, longer only while the clipboard timer runs', async () => {
    const rig = await renderPanel(fake);
    await floating(rig);
    rig.page.store.setState(inMode('action'));
    rig.page.state().context.updateClipboardContent('copied words');
    await rig.advance();
    expect(combination()).toBe('selection_ready');
    rig.page.store.setState((s) => void (s.app.clipboardTimer = { active: false, remainingSeconds: 0 }));
    await rig.advance(9_999);
    expect(combination()).toBe('selection_ready');
    await rig.advance(1);
    expect(combination()).toBe('default');
    rig.page.store.setState((s) => void (s.app.clipboardTimer = { active: true, remainingSeconds: 5 }));
    await rig.advance();
    expect(combination()).toBe('selection_ready');
  });

  it('the selection offered by a shortcut lights the border until it is forgotten', async () => {
    const rig = await renderPanel(fake);
    await floating(rig);
    rig.page.store.setState(inMode('action'));
    rig.page.bus.emit('text_selection_detected', { text: 'chosen' });
    await rig.advance();
    expect(combination()).toBe('selection_ready');
    await rig.advance(10_000);
    expect(combination()).toBe('default');
  });
});
