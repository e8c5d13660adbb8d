// The peeks in the panel: the chat frame's timelines and badges, the gallery, quick actions and the notification centre.
import { describe, expect, it } from 'vitest';
import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { useFakeWindows } from '../shell/testing/fixture';
import { renderPanel } from './testing/renderPanel';
import { spyOnSlice } from '../shell/testing/sliceSpies';

const fake = useFakeWindows({ serverMode: 'down', teardown: cleanup });

async function withChat() {
  const rig = await renderPanel(fake);
  fireEvent.click(screen.getByTestId('edge-strip'));
  await rig.advance(300);
  return rig;
}

describe('chat peek', () => {
  it('replies and user turns are drawn as Markdown; a lone "**" stays as written', async () => {
    const rig = await withChat();
    rig.page.state().chat.addAssistantMessage('**Next step:** use the **Draft** action, 2 ** 3 stays');
    rig.page.state().chat.addUserMessage('**as typed**');
    await rig.advance(10);
    const bubbles = within(screen.getByTestId('chat-messages'));
    const strong = [...screen.getByTestId('chat-messages').querySelectorAll('strong')].map((e) => e.textContent);
    expect(strong).toEqual(['Next step:', 'Draft', 'as typed']);
    expect(bubbles.getByText(/use the/).textContent).toBe('Next step: use the Draft action, 2 ** 3 stays');
  });

  it('opening the screenshots timeline clears its badge; a region capture afterwards shows 1', async () => {
    const rig = await withChat();
    const history = rig.page.state().history;
    history.addEntry({ type: 'screenshot', screenshotPath: '/s/1.png', screenshotAppName: 'Region', note: 'Region screenshot' } as never);
    await rig.advance(10);
    expect(within(screen.getByTestId('rail-screenshots')).getByText('1')).toBeTruthy();
    fireEvent.click(screen.getByTestId('rail-screenshots'));
    await rig.advance(10);
    expect(screen.getByTestId('rail-screenshots').textContent).not.toMatch(/\d/);
    expect(screen.getByTestId('screenshot-gallery')).toBeTruthy();
    history.addEntry({ type: 'screenshot', screenshotPath: '/s/2.png', screenshotAppName: 'Region', note: 'Region screenshot' } as never);
    await rig.advance(10);
    expect(within(screen.getByTestId('rail-screenshots')).getByText('1')).toBeTruthy();
    // Escape returns to the chat.
    fireEvent.keyDown(window, { key: 'Escape' });
    await rig.advance();
    expect(screen.getByTestId('chat-frame').dataset.chatMode).toBe('chat');
  });

  it('deleting a gallery tile taken from a transcription keeps the transcription, without its screenshot', async () => {
    const rig = await withChat();
    const history = rig.page.state().history;
    history.addEntry({ type: 'transcription', transcript: 'hello there', screenshotPath: '/s/t.png', screenshotAppName: 'Notes.exe' } as never);
    await rig.advance();
    fireEvent.click(screen.getByTestId('rail-screenshots'));
    await rig.advance();
    fireEvent.click(within(screen.getByTestId('screenshot-gallery')).getByLabelText('Delete'));
    await rig.advance();
    const [entry] = rig.page.state().history.entries as Array<Record<string, unknown>>;
    expect(entry).toMatchObject({ type: 'transcription', transcript: 'hello there' });
    expect(entry!.screenshotPath).toBeUndefined();
    expect(screen.getByText('No screenshots yet')).toBeTruthy();
  });

  it('a transcription card copies, sends to the chat input and expands', async () => {
    const rig = await withChat();
    rig.page.state().history.addEntry({ type: 'transcription', transcript: `${'b'.repeat(141)}` } as never);
    await rig.advance();
    fireEvent.click(screen.getByTestId('rail-transcriptions'));
    await rig.advance();
    const list = screen.getByTestId('transcriptions-list');
    expect(list.textContent).toContain(`${'b'.repeat(140)}…`);
    expect(list.textContent).toContain('Today');
    fireEvent.click(within(list).getByLabelText('Copy'));
    await rig.advance();
    expect(rig.calls).toContain(`clipboard:${'b'.repeat(141)}`);
    expect(rig.calls).toContain('toast:success:Copied');
    fireEvent.click(within(list).getByLabelText('Send to chat'));
    await rig.advance();
    expect(rig.page.state().chat.inputText).toBe('b'.repeat(141));
    expect(screen.getByTestId('chat-frame').dataset.chatMode).toBe('chat');
  });
  it("a send's failure stands above the input in the chat's own column, not over the transcript; the reply that says it takes its place", async () => {
    let error: string | null = null;
    const listeners = new Set<() => void>();
    const chatError = { get: () => error, subscribe: (l: () => void) => (listeners.add(l), () => void listeners.delete(l)) };
    const say = (text: string | null) => {
      error = text;
      listeners.forEach((l) => l());
    };
    const rig = await renderPanel(fake, { services: { chatError } });
    fireEvent.click(screen.getByTestId('edge-strip'));
    await rig.advance(300);
    rig.page.state().chat.addUserMessage('question');
    say('Wait for the attachments to finish.');
    await rig.advance(10);
    const line = screen.getByTestId('chat-error');
    expect(line.textContent).toBe('Wait for the attachments to finish.');
    // Below the transcript, in the frame's column: it takes room from the transcript rather than covering it.
    expect(line.previousElementSibling?.contains(screen.getByTestId('chat-transcript'))).toBe(true);
    rig.page.state().chat.addAssistantMessage('It failed.', { isError: true, errorMessage: 'It failed.', failureNotice: { title: 'It failed.' } });
    say('It failed.');
    await rig.advance(10);
    expect(screen.queryByTestId('chat-error')).toBeNull();
    expect(rig.toasts).toEqual([]);
  });
});

describe('quick actions peek', () => {
  it('F1 runs the first active action; F5 with three does nothing', async () => {
    const rig = await renderPanel(fake);
    rig.page.store.setState((s) => {
      s.quickActions.quickActions = ['Fix', 'Shorten', 'Translate'].map((title, i) => ({ id: `q${i}`, title, content: `${title} this`, active: true, createdAt: new Date(), updatedAt: new Date() }));
    });
    rig.page.state().app.openRovo('quickactions');
    await rig.advance();
    const peek = screen.getByTestId('quick-actions');
    fireEvent.keyDown(peek, { key: 'F5' });
    await rig.advance(200);
    expect(rig.calls.filter((c) => c.startsWith('action:'))).toEqual([]);
    fireEvent.keyDown(peek, { key: '?', shiftKey: true });
    expect(within(peek).getByText('F3')).toBeTruthy();
    fireEvent.keyDown(peek, { key: 'F1' });
    await rig.advance(150);
    expect(rig.calls.filter((c) => c.startsWith('action:'))).toEqual([`action:${JSON.stringify({ text: 'Fix this', trigger: 'quick_action' })}`]);
  });

  it('opened by the shortcut, its keys work from the input that has the keyboard: F2 runs the second action, Escape closes it', async () => {
    const rig = await renderPanel(fake);
    rig.page.store.setState((s) => {
      s.quickActions.quickActions = ['Fix', 'Shorten'].map((title, i) => ({ id: `q${i}`, title, content: `${title} this`, active: true, createdAt: new Date(), updatedAt: new Date() }));
    });
    const main = fake.hub.windows.get('main')!;
    await main.bridge.emitTo('main', 'toggle-quick-actions', { content: 'word', content_markdown: 'word', isSelection: true });
    await rig.advance(100);
    const input = screen.getByTestId('panel-input');
    expect(document.activeElement).toBe(input);
    fireEvent.keyDown(input, { key: 'F3' });
    fireEvent.keyDown(input, { key: 'F2' });
    await rig.advance(150);
    expect(rig.calls.filter((c) => c.startsWith('action:'))).toEqual([`action:${JSON.stringify({ text: 'Shorten this', trigger: 'quick_action', selectedText: 'word' })}`]);

    await main.bridge.emitTo('main', 'toggle-quick-actions', { content: '', content_markdown: '', isSelection: false });
    await rig.advance(100);
    fireEvent.keyDown(screen.getByTestId('panel-input'), { key: 'Escape' });
    await rig.advance();
    expect(rig.page.state().app.activeRovo).toBeNull();
    // Closed, the keys are the input's own again.
    fireEvent.keyDown(screen.getByTestId('panel-input'), { key: 'F1' });
    await rig.advance(150);
    expect(rig.calls.filter((c) => c.startsWith('action:'))).toHaveLength(1);
  });

  it('without active actions it says how to make some', async () => {
    const rig = await renderPanel(fake);
    rig.page.state().app.openRovo('quickactions');
    await rig.advance();
    expect(screen.getByTestId('quick-actions').textContent).toContain('No quick actions configured');
  });
});

describe('notification centre', () => {
  it('with nothing to show: no tabs, "No notifications"', async () => {
    const rig = await renderPanel(fake);
    const taskCalls = spyOnSlice(rig.page, 'tasks', ['reloadFromServer', 'pullPendingNotifications']);
    rig.page.state().app.openRovo('notifications');
    await rig.advance();
    const c = screen.getByTestId('notification-centre');
    expect(c.textContent).toContain('No notifications');
    expect(c.textContent).toContain("You're all caught up!");
    expect(within(c).queryByRole('tablist')).toBeNull();
    expect(taskCalls.map((r) => r.op)).toEqual(expect.arrayContaining(['reloadFromServer', 'pullPendingNotifications']));
  });

  it('counts and filters the error, the notice and the update; the close button is locked while downloading', async () => {
    const rig = await renderPanel(fake);
    const app = rig.page.state().app;
    app.setAIError({ type: 'action', message: 'It broke', recoverable: true, timestamp: new Date() });
    app.setAttention({ type: 'window_focus_changed', message: 'Focus moved', timestamp: new Date() });
    app.setUpdateAvailable({ available: true, currentVersion: '1.8.8', version: '1.9.0', body: 'Notes' });
    app.openRovo('notifications');
    await rig.advance();
    const c = screen.getByTestId('notification-centre');
    expect(within(c).getByText('3')).toBeTruthy();
    expect(within(c).getAllByRole('tab').map((t) => t.textContent)).toEqual(['All', 'Errors', 'Alerts', 'Update']);
    expect(c.textContent).toContain('Action Error');
    expect(c.textContent).toContain('Window Changed');
    expect(c.textContent).toContain('Version 1.9.0');
    fireEvent.click(within(c).getByRole('tab', { name: 'Alerts' }));
    expect(c.textContent).not.toContain('Action Error');

    app.setUpdatePhase('downloading');
    app.setUpdateProgress({ downloadedBytes: 1_572_864, totalBytes: null, percent: null });
    fireEvent.click(within(c).getByRole('tab', { name: 'All' }));
    await rig.advance();
    expect((within(c).getByLabelText('Close') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('update-card').textContent).toContain('Downloading… 1.5 MB');
    expect(screen.getByTestId('update-progress-pulse')).toBeTruthy();
    app.setUpdateProgress({ downloadedBytes: 512, totalBytes: 2048, percent: 25 });
    await rig.advance();
    expect(screen.getByTestId('update-card').textContent).toContain('Downloading… 25% (512 B / 2.0 KB)');
  });

  it("a reminder shows once, as its task item, whose Open Organize names the task to the application window", async () => {
    const rig = await renderPanel(fake);
    const opened: unknown[] = [];
    rig.page.store.setState((s) => {
      s.tasks.tasks = [{ id: 't1', title: 'Call Ana', status: 'open', state: 'active', owner: 'user', salience: 'low', tags: [], checklist: [], createdAt: '', updatedAt: '', lastTouchedAt: '' } as never];
      s.tasks.pendingNotifications = [{ id: 'n1', kind: 'reminder', title: 'Call Ana', body: 'about the trip', taskId: 't1', createdAt: '2026-05-04T09:00:00.000Z' }];
      s.app.openUnifiedWindow = async (view, options) => void opened.push([view, options?.taskId]);
    });
    rig.page.state().app.setAttention({ type: 'organize_reminder', message: 'Call Ana', details: 'about the trip', timestamp: new Date(), notificationId: 'n1' });
    rig.page.state().app.openRovo('notifications');
    await rig.advance();
    const c = screen.getByTestId('notification-centre');
    expect(screen.queryByTestId('attention-card')).toBeNull();
    expect(screen.getAllByTestId('task-card')).toHaveLength(1);
    expect(within(c).getByText('1')).toBeTruthy();
    fireEvent.click(within(screen.getByTestId('task-card')).getByText('Open Organize'));
    expect(opened).toEqual([['organize', 't1']]);

    rig.page.state().app.setAttention({ type: 'organize_reminder', message: 'Another', timestamp: new Date(), notificationId: 'gone' });
    rig.page.state().app.openRovo('notifications');
    await rig.advance();
    expect(screen.getByTestId('attention-card'), 'a notice whose notification is not listed still shows').toBeTruthy();
  });

  it('"Later" snoozes the version and closes; "Install Now" installs', async () => {
    const rig = await renderPanel(fake);
    const app = rig.page.state().app;
    app.setUpdateAvailable({ available: true, currentVersion: '1.8.8', version: '1.9.0' });
    app.openRovo('notifications');
    await rig.advance();
    fireEvent.click(screen.getByText('Install Now'));
    await rig.advance();
    expect(rig.calls).toContain('install');
    expect(rig.calls).toContain('toast:success:Update installed');
    fireEvent.click(screen.getByText('Later'));
    await rig.advance();
    expect(rig.calls).toContain('later:1.9.0');
    expect(rig.page.state().app.activeRovo).toBeNull();
  });
});
