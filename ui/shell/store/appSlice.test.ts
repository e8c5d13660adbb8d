// The app slice in a harness of several windows: views, errors, notices, flags and updates.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../testing/fixture';
import { openPage, type Page } from '../testing/page';
import { appModeForLabel, type AIError } from './appSlice';

const fake = useFakeWindows({ serverMode: 'down' });

const open = (label: string): Promise<Page> => fake.open(label);

describe('views', () => {
  it('asking for a view from the overlay panel shows the application window on it', async () => {
    const main = await open('main');
    const unified = await open('unified');
    await main.state().app.openUnifiedWindow('organize');
    await fake.hub.flush();
    expect(fake.hub.invocations.some((i) => i.window === 'main' && i.cmd === 'show_unified_window')).toBe(true);
    expect(unified.state().app.windowMode).toBe('organize');
  });

  it('an application window created after the request opens on the view asked for', async () => {
    const main = await open('main');
    await main.state().app.openUnifiedWindow('meetings');
    const unified = await open('unified');
    expect(unified.state().app.windowMode).toBe('meetings');
  });

  it('a request made while the application window is still starting, before it listens, is taken once it does', async () => {
    const unified = openPage(fake.hub, 'unified', fake.server);
    await Promise.resolve();  // its first look at the remembered request has been
    fake.hub.storage.forWindow('main').setItem('tarvex_requested_view', 'meetings');
    await unified.hydrated();
    await fake.hub.flush();
    expect(unified.state().app.windowMode).toBe('meetings');
    expect(fake.hub.storage.getItem('tarvex_requested_view')).toBeNull();
  });

  it.each([
    ['main', 'BUBBLE'],
    ['unified', 'UNIFIED'],
    ['notification', 'NOTIFICATION'],
    ['context_notification', 'NOTIFICATION'],
    ['region_capture', 'REGION_CAPTURE'],
    ['something-else', 'BUBBLE'],
  ])('label %s plays %s', (label, mode) => {
    expect(appModeForLabel(label)).toBe(mode);
  });
});

describe('errors, notices and flags', () => {
  const error = (message: string, recoverable = true): AIError => ({ type: 'action', message, recoverable, timestamp: new Date() });

  it('an error ends the busy flags but not the recording', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    app().setRecording(true);
    app().setIsProcessing(true);
    app().setWriting(true);
    app().setToolOperation('thinking');
    app().setAIError(error('x'));
    expect(app()).toMatchObject({ isRecording: true, isProcessing: false, isWriting: false, toolOperationState: { isActive: false } });
  });

  it('histories keep the last 10 errors and the last 5 notices', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    for (let i = 0; i < 11; i++) app().setAIError(error(`e${i}`));
    for (let i = 0; i < 6; i++) app().setAttention({ type: 'n', message: `n${i}`, timestamp: new Date() });
    expect(app().aiErrorState.errorHistory.map((e) => e.message)).toEqual(['e1', 'e2', 'e3', 'e4', 'e5', 'e6', 'e7', 'e8', 'e9', 'e10']);
    expect(app().attentionState.notificationHistory.map((n) => n.message)).toEqual(['n1', 'n2', 'n3', 'n4', 'n5']);
    await vi.advanceTimersByTimeAsync(5000);
    expect(app().attentionState.hasAttention).toBe(false);
  });

  it('peeks: toggling twice closes, opening twice stays open', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    app().toggleRovo('chat');
    app().toggleRovo('chat');
    expect(app().activeRovo).toBeNull();
    app().openRovo('chat');
    app().openRovo('chat');
    expect(app().activeRovo).toBe('chat');
    app().toggleRovo('notifications');
    expect(app().activeRovo).toBe('notifications');
  });

  it('cancelling the running request calls its cancel and leaves the page idle', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    const cancel = vi.fn();
    app().registerActiveAIRequest('chat', cancel);
    app().setProcessingAction(true);
    app().setWriting(true);
    app().cancelActiveAIRequest();
    app().cancelActiveAIRequest();
    expect(cancel).toHaveBeenCalledOnce();
    expect(app()).toMatchObject({ activeAIRequest: null, isProcessingAction: false, isWriting: false });
  });

  it('the action flag follows the in-window event, and a failed UI Automation check reads as unsupported', async () => {
    fake.hub.commandHandlers.set('check_uia_support', () => Promise.reject(new Error('no UIA')));
    const unified = await open('unified');
    unified.bus.emit('action_processing_state_changed', { isProcessing: true });
    expect(unified.state().app.isProcessingAction).toBe(true);
    await unified.state().app.checkUiaSupport();
    expect(unified.state().app.isUiaSupported).toBe(false);
  });

  it('update phases move as the update service reports', async () => {
    const main = await open('main');
    const app = () => main.state().app;
    app().setUpdateAvailable({ version: '1.9.0' });
    app().setUpdatePhase('downloading');
    app().setUpdateProgress({ downloadedBytes: 5, totalBytes: 10, percent: 50 });
    app().setUpdateError('signature mismatch');
    expect(app().updateState).toMatchObject({ hasUpdate: true, phase: 'error', error: 'signature mismatch', progress: { percent: 50 } });
    app().clearUpdate();
    expect(app().updateState).toEqual({ hasUpdate: false, info: null, phase: 'idle', progress: null, error: null });
  });
});

describe('a view asked for by the tray', () => {
  it('a window the tray has just created opens on it; an open one switches to it', async () => {
    const main = await fake.open('main');
    const native = fake.hub.openWindow('native');
    await native.bridge.emit('unified_view_requested', { view: 'settings', created: true });
    await fake.hub.flush();
    const unified = await fake.open('unified');
    await fake.hub.flush();
    expect(unified.state().app.windowMode).toBe('settings');
    unified.state().app.setWindowMode('history');
    await native.bridge.emitTo('unified', 'unified_view_requested', { view: 'settings' });
    await fake.hub.flush();
    expect(unified.state().app.windowMode).toBe('settings');
    // A request without "created" leaves nothing behind for the next window.
    expect(fake.hub.storage.getItem('tarvex_requested_view')).toBeNull();
    void main;
  });
});
