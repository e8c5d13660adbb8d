// The overlay panel in window main on fake timers: what sizes it asks for and when, click-through, the chat's
// phases, its status views and late native answers.
import { describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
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

  /** The panel after a failure of the kind: its strip red with the message, room above it, and its toast once. */
  const failedWith = async (type: 'action' | 'transcription', message: string, details: string) => {
    const rig = await renderPanel(fake);
    rig.page.state().app.setAIError({ type, message, details, recoverable: true, timestamp: new Date() });
    await rig.advance();
    const strip = screen.getByTestId('edge-strip');
    expect(strip.dataset.error).toBe('true');
    expect(strip.title).toBe(message);
    expect(rig.resizes().at(-1)).toEqual([420, 142, 16]);
    expect(rig.calls.filter((c) => c.startsWith('toast:'))).toEqual([`toast:error:${message}`]);
    return rig;
  };

  it('a failed action turns the strip red, makes room above it for its toast (shown once), and shows in the quick actions; then it all goes', async () => {
    const message = 'Acme AI did not accept the API key.';
    const rig = await failedWith('action', message, 'HTTP 401 · Incorrect API key provided.');
    rig.page.state().app.openRovo('quickactions');
    await rig.advance();
    expect(screen.getByTestId('action-failure').textContent).toContain('Incorrect API key provided.');
    // While the list is open the notice stays, even once the error has cleared: the actions do not move.
    await rig.advance(7_000);
    expect(rig.page.state().app.aiErrorState.currentError).toBeNull();
    expect(screen.getByTestId('action-failure')).toBeTruthy();
    rig.page.state().app.toggleRovo('quickactions');
    await rig.advance(7_000);
    await rig.advance(1_000);
    expect(rig.page.state().app.aiErrorState.currentError).toBeNull();
    expect(screen.getByTestId('edge-strip').dataset.error).toBeUndefined();
    expect(rig.resizes().at(-1)).toEqual([96, 18, 0]);
    expect(rig.calls.filter((c) => c.startsWith('toast:'))).toHaveLength(1);
  });

  it('a failed dictation turns the strip red and shows its toast, naming the provider, its status and its words', async () => {
    const rig = await failedWith('transcription', 'Acme Speech answered without a transcript. (HTTP 200 · You exceeded your current quota)', 'Voice processing encountered an error');
    await rig.advance(7_000);
    await rig.advance(1_000);
    expect(screen.getByTestId('edge-strip').dataset.error).toBeUndefined();
  });

  it.each([
    ['en', 'Context saved!'],
    ['pt-BR', 'Contexto salvo!'],
  ])('%s: a capture while only the strip shows turns it green and makes room above it for its toast, for 3 s', async (locale, said) => {
    const rig = await renderPanel(fake, { locale });
    rig.page.state().history.addEntry({ type: 'context', contextId: 'c1', textPreview: 'Notes', sourceWindow: 'Notes.exe', sourceType: 'text' } as never);
    await rig.advance();
    const strip = screen.getByTestId('edge-strip');
    expect([strip.dataset.saved, strip.title]).toEqual(['true', said]);
    expect(rig.resizes().at(-1)).toEqual([420, 142, 16]);
    expect(rig.toasts.map((x) => [x.kind, x.title, x.dismissed ?? false])).toEqual([['success', said, false]]);
    // The room is the toast's: no empty hint box under it.
    expect(screen.getByTestId('hint-peek').dataset.open).toBe('false');
    await rig.advance(3_000);
    await rig.advance(1_000);
    expect(screen.getByTestId('edge-strip').dataset.saved).toBeUndefined();
    expect(rig.resizes().at(-1)).toEqual([96, 18, 0]);
    expect(rig.toasts.map((x) => x.dismissed)).toEqual([true]);
    // A transcription's success is its pasted text: no toast for it.
    rig.page.state().history.addEntry({ type: 'transcription', transcript: 'hello there' } as never);
    await rig.advance();
    expect(rig.toasts).toHaveLength(1);
  });

  it.each([
    ['en', 'Task reminder', 'Open Organize', 'Notifications'],
    ['pt-BR', 'Lembrete de tarefa', 'Abrir Organizar', 'Notificações'],
  ])('%s: a due reminder marks the strip, whose mark opens the notification centre; its notice is a toast with its two ways on', async (locale, title, open, centre) => {
    const rig = await renderPanel(fake, { locale });
    const opened: string[] = [];
    rig.page.store.setState((s) => {
      s.tasks.pendingNotifications = [{ id: 'n1', kind: 'reminder', title: 'Call Ana', body: 'about the trip', taskId: 't1', createdAt: '2026-05-04T09:00:00.000Z' }];
    });
    rig.page.state().app.setAttention({
      type: 'organize_reminder',
      message: 'Call Ana',
      details: 'about the trip',
      actionLabel: open,
      timestamp: new Date(),
      notificationId: 'n1',
      actionCallback: () => void opened.push('organize'),
    });
    await rig.advance();
    expect(screen.getByTestId('edge-strip-mark').dataset.tone).toBe('alert');
    expect(screen.getByTestId('edge-strip-mark').title).toBe(centre);
    expect(rig.calls.filter((c) => c.startsWith('clickThrough:')).at(-1)).toBe('clickThrough:false');
    const [toast] = rig.toasts;
    expect([rig.toasts.length, toast!.kind, toast!.title, toast!.description]).toEqual([1, 'info', title, 'Call Ana']);
    expect(screen.queryByTestId('hint-peek')?.dataset.open ?? 'false').toBe('false');
    expect([toast!.options?.action?.label, toast!.options?.secondary?.label]).toEqual([open, centre]);
    toast!.options!.action!.run();
    await rig.advance();
    expect(opened).toEqual(['organize']);
    expect(rig.page.state().app.attentionState.currentNotification).toBeNull();
    expect(toast!.dismissed).toBe(true);

    // The notice gone, the reminder still waits: the mark stays, the room above goes, the strip takes its clicks.
    await rig.advance(1_000);
    expect(screen.getByTestId('edge-strip-mark').dataset.tone).toBe('notice');
    expect(screen.getByTestId('edge-strip-mark').querySelector('[data-newest]')?.getAttribute('data-newest')).toBe('n1');
    expect(rig.resizes().at(-1)).toEqual([96, 18, 0]);
    expect(rig.calls.filter((c) => c.startsWith('clickThrough:')).at(-1)).toBe('clickThrough:false');
    fireEvent.click(screen.getByTestId('edge-strip-mark'));
    await rig.advance(500);
    expect(screen.getByTestId('notification-centre')).toBeTruthy();
    expect(screen.getAllByTestId('task-card')).toHaveLength(1);

    // A new item behind the one still waiting draws the mark anew.
    rig.page.state().app.toggleRovo('notifications');
    await rig.advance(1_000);
    const before = screen.getByTestId('edge-strip-mark').firstElementChild;
    rig.page.store.setState((s) => {
      s.tasks.pendingNotifications = [...s.tasks.pendingNotifications, { id: 'n2', kind: 'reminder', title: 'Dentist', body: '', createdAt: '2026-05-04T10:00:00.000Z' }];
    });
    await rig.advance(1_000);
    const after = screen.getByTestId('edge-strip-mark').firstElementChild;
    expect([after?.getAttribute('data-newest'), after === before]).toEqual(['n2', false]);

    // Once it is acknowledged nothing is marked and clicks go through again.
    rig.page.store.setState((s) => {
      s.tasks.pendingNotifications = [];
    });
    await rig.advance(1_000);
    expect(screen.queryByTestId('edge-strip-mark')).toBeNull();
    expect(rig.calls.filter((c) => c.startsWith('clickThrough:')).at(-1)).toBe('clickThrough:true');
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

  it('an action’s reply opens the panel on the actions timeline, not on the chat', async () => {
    const rig = await renderPanel(fake);
    rig.page.state().chat.setChatRovoMode('actions');
    rig.page.state().app.openRovo('chat');
    await rig.advance(300);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('chat');
    expect(screen.getByTestId('chat-frame').dataset.chatMode).toBe('actions');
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
    ['copied', {}, null, 'Copied · record to paste image + transcript'],
    ['not copied', { clipboard_error: 'Failed to put region screenshot on clipboard: busy' }, null, 'Not copied · record to paste image + transcript'],
    ['could not store', {}, 'disk full: the screenshot was not saved', 'Not saved to the history: disk full: the screenshot was not saved'],
  ])('a region screenshot the program %s says so in the flash', async (_name, extra, refusal, line) => {
    const saveScreenshot = async () => {
      if (refusal) throw new Error(refusal);
      return { path: '.tarvex/media/screenshots/r.png', appName: 'region' };
    };
    const rig = await renderPanel(fake, { page: { voice: { saveScreenshot, optimizeScreenshot: async (s: string) => s } } });
    void rig.page.state().voice.handleRegionScreenshotCaptured({ png_base64: 'AAAA', purpose: 'clipboard', ...extra });
    await rig.advance();
    expect(screen.getByTestId('flash-view').textContent).toContain(line);
  });

  it('a screenshot for the history that cannot be stored says why in the panel', async () => {
    const rig = await renderPanel(fake, { page: { voice: { saveScreenshot: async () => Promise.reject(new Error('disk full: the screenshot was not saved')), optimizeScreenshot: async (s: string) => s } } });
    await rig.page.state().voice.handleRegionScreenshotCaptured({ png_base64: 'AAAA', purpose: 'history' });
    await rig.advance();
    expect(rig.page.state().app.aiErrorState.currentError?.message).toBe('disk full: the screenshot was not saved');
    expect(rig.page.state().history.entries).toHaveLength(0);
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

  it("a meeting's clock counts from its own start, and a health report takes the level bar's place", async () => {
    const rig = await renderPanel(fake);
    rig.page.store.setState((s) => {
      s.meetings.activeMeeting = meetingRecord({ id: 'm1', status: 'recording', chunkCount: 1 });
      s.meetings.startedAtMs = Date.now() - 75_000;
    });
    await rig.advance();
    const view = screen.getByTestId('meeting-view');
    expect(view.textContent).toContain('1:15');
    await rig.advance(2000);
    expect(view.textContent).toContain('1:17');
    expect(screen.queryByTestId('meeting-capture-notice')).toBeNull();
    rig.page.store.setState((s) => {
      s.meetings.captureStatus.m1 = { meetingId: 'm1', saving: 'paused', diskFull: true, error: 'flush wav: No space left on device', heldMs: 300_000, lostMs: 12_000, systemAudio: 'ok' };
    });
    await rig.advance();
    expect(screen.getByTestId('meeting-capture-notice').textContent).toBe('Disk full, recording paused · 0:12 of audio could not be saved');
  });

  it('while a dictation records the switch cannot turn it into a meeting', async () => {
    const rig = await renderPanel(fake);
    rig.page.store.setState((s) => void (s.app.isRecording = true));
    await rig.advance();
    const meeting = screen.getByRole('radio', { name: 'Meeting' }) as HTMLButtonElement;
    expect(meeting.disabled).toBe(true);
    expect(meeting.title).toBe('Stop this recording to switch to meetings');
    fireEvent.click(meeting);
    await rig.advance();
    expect(rig.page.state().config.services?.ai?.actionSettings?.inputMode ?? 'transcription').toBe('transcription');
    fireEvent.click(screen.getByRole('radio', { name: 'Action' }));
    await rig.advance();
    expect(rig.page.state().config.services?.ai?.actionSettings?.inputMode).toBe('action');
  });

  it("a click on the orb's record button is not lost to the orb opening into the bar under it", async () => {
    const rig = await renderPanel(fake);
    await floating(rig);
    const toggle = vi.fn(async () => undefined);
    rig.page.store.setState((s) => void (s.voice.toggleVoiceRecording = toggle));
    const shell = screen.getByTestId('panel-shell');
    fireEvent.mouseEnter(shell);
    await rig.advance(100);
    const button = stateButton();
    fireEvent.mouseDown(button);
    await rig.advance(400);
    expect(screen.getByTestId('orb')).toBeTruthy();
    expect(stateButton()).toBe(button);
    fireEvent.mouseUp(button);
    fireEvent.click(button);
    expect(toggle).toHaveBeenCalledTimes(1);
    await rig.advance(200);
    expect(screen.getByTestId('bar')).toBeTruthy();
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

  it.each(['edge-touch', 'floating'] as const)('in %s mode the chat opened by its shortcut takes the keyboard from the application in front; closed by it, it does not', async (mode) => {
    const rig = await renderPanel(fake);
    if (mode === 'floating') await floating(rig);
    const main = fake.hub.windows.get('main')!;
    // The page's native-event bridge toggles the chat on the event; the panel hears it too.
    const shortcut = async () => {
      await main.bridge.emitTo('main', 'global-shortcut', 'assistant-mode');
      rig.page.state().app.toggleRovo('chat');
    };
    await shortcut();
    await rig.advance(100);
    expect(rig.page.state().app.activeRovo).toBe('chat');
    expect(rig.calls.filter((c) => c === 'focus')).toHaveLength(1);
    // At the strip the input is drawn only once the window has grown: the focus waits for it.
    await rig.advance(400);
    expect(document.activeElement).toBe(screen.getByTestId('panel-input'));
    await shortcut();
    await rig.advance(1000);
    expect(rig.page.state().app.activeRovo).toBeNull();
    expect(rig.calls.filter((c) => c === 'focus')).toHaveLength(1);
  });

  it('a question already in the input when the chat shortcut gives it the keyboard is typed after, not before', async () => {
    const rig = await renderPanel(fake);
    const question = 'What categories and information do I have?';
    rig.page.state().chat.setInputText(question);
    await rig.advance();
    await fake.hub.windows.get('main')!.bridge.emitTo('main', 'global-shortcut', 'assistant-mode');
    rig.page.state().app.toggleRovo('chat');
    await rig.advance(500);
    const input = screen.getByTestId('panel-input') as HTMLTextAreaElement;
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([question.length, question.length]);
  });

  it('the input that had the keyboard when an answer began has it again once the bar is back; one that had not, does not', async () => {
    const rig = await renderPanel(fake);
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(400);
    const busy = async (on: boolean) => {
      rig.page.store.setState((s) => {
        s.app.isProcessing = on;
      });
      await rig.advance();
    };
    screen.getByTestId('panel-input').focus();
    await busy(true);
    expect(screen.queryByTestId('panel-input')).toBeNull();
    await busy(false);
    expect(document.activeElement).toBe(screen.getByTestId('panel-input'));

    screen.getByTestId('panel-input').blur();
    await busy(true);
    await busy(false);
    expect(document.activeElement).not.toBe(screen.getByTestId('panel-input'));
  });

  it.each([
    ['the question put in while the panel is the strip, then the chat opened (an onboarding replay)', 'seed'],
    ['an answer written in the busy view', 'busy'],
  ] as const)('a question of two lines shows both whenever the input is drawn anew: %s', async (_, road) => {
    // The page lays out no text here: a line is 30 characters of 20 pixels, under the input's 12 above and below.
    const scroll = vi.spyOn(HTMLTextAreaElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLTextAreaElement) {
      return 24 + 20 * Math.max(1, Math.ceil(this.value.length / 30));
    });
    try {
      const rig = await renderPanel(fake);
      const question = 'What categories and information do I have?';
      const shown = () => (screen.getByTestId('panel-input') as HTMLTextAreaElement).style.height;
      if (road === 'seed') {
        rig.page.state().chat.setInputText(question);
        rig.page.state().app.openRovo('chat');
        await rig.advance(300);
      } else {
        fireEvent.click(screen.getByTestId('edge-strip'));
        await rig.advance(300);
        rig.page.state().chat.setInputText(question);
        await rig.advance();
        expect(shown()).toBe('64px');
        for (const on of [true, false]) {
          rig.page.store.setState((s) => {
            s.app.isProcessing = on;
          });
          await rig.advance();
        }
      }
      expect((screen.getByTestId('panel-input') as HTMLTextAreaElement).value).toBe(question);
      expect(shown()).toBe('64px');
      expect(screen.getByTestId('panel-input').parentElement!.parentElement!.style.height).toBe('76px');
    } finally {
      scroll.mockRestore();
    }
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

  it.each([
    ['return-to-idle', () => fake.hub.windows.get('main')!.bridge.emitTo('main', 'return-to-idle')],
    ['another peek', async (rig: Awaited<ReturnType<typeof renderPanel>>) => rig.page.state().app.openRovo('notifications')],
    ['the chat shortcut again', async (rig: Awaited<ReturnType<typeof renderPanel>>) => rig.page.state().app.toggleRovo('chat')],
  ])('a chat closed from elsewhere (%s) goes back to the strip, and the strip opens it again', async (_how, close) => {
    const rig = await renderPanel(fake);
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(300);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('chat');
    await close(rig);
    await rig.advance(1000);
    if (rig.page.state().app.activeRovo !== null) rig.page.state().app.toggleRovo(rig.page.state().app.activeRovo!);
    await rig.advance(1000);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('idle');
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(300);
    expect(screen.getByTestId('overlay-panel').dataset.phase).toBe('chat');
    expect(screen.getByTestId('chat-peek').dataset.open).toBe('true');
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

  it('the attach menu lies above the open chat, outside the bar that clips, and is worked by keys alone', async () => {
    const rig = await renderPanel(fake);
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(300);
    const button = screen.getByTestId('attach-button');
    button.focus();
    fireEvent.keyDown(button, { key: 'Enter' });
    await rig.advance();
    const menu = screen.getByRole('menu');
    expect(screen.getByTestId('bar').contains(menu)).toBe(false);
    expect(screen.getByTestId('chat-peek').contains(menu)).toBe(false);
    const items = within(menu).getAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual(['Images', 'Files', 'Open Workspace folder']);
    await vi.waitFor(() => expect(document.activeElement).toBe(items[0]), { timeout: 1000, interval: 10 });
    fireEvent.keyDown(items[0]!, { key: 'ArrowDown' });
    fireEvent.keyDown(items[1]!, { key: 'ArrowDown' });
    await rig.advance();
    expect(document.activeElement).toBe(items[2]);
    fireEvent.keyDown(items[2]!, { key: 'Enter' });
    await rig.advance();
    expect(rig.calls).toContain('workspace');
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.keyDown(button, { key: 'Enter' });
    await rig.advance();
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await rig.advance();
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('with the chat closed the window grows for the menu while it is open', async () => {
    const rig = await renderPanel(fake);
    await floating(rig);
    fireEvent.mouseEnter(screen.getByTestId('panel-shell'));
    await rig.advance(300);
    const before = rig.resizes().at(-1)!;
    fireEvent.pointerDown(screen.getByTestId('attach-button'), { button: 0, ctrlKey: false, pointerType: 'mouse' });
    await rig.advance();
    expect(screen.getByRole('menu')).toBeTruthy();
    expect(rig.resizes().at(-1)).toEqual([before[0], before[1] + 100, before[2]]);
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
