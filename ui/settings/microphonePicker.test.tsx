// The microphone picker over a browser's device list: what the device box names, and the toasts it leaves behind.
import { act, cleanup, configure, fireEvent, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MicrophonePicker } from './microphonePicker';
import { renderSettings } from './testing/renderSettings';

configure({ asyncUtilTimeout: 5000 });
beforeEach(() => {
  localStorage.clear();
  // The open list scrolls to its chosen entry; the test's document has no layout to scroll.
  Element.prototype.scrollIntoView ??= () => undefined;
});
afterEach(cleanup);

// Chromium's own list: the system default once more under the id "default", then each input.
function browserDevices({ grant = Promise.resolve(), asked = () => undefined }: { grant?: Promise<void>; asked?: () => void } = {}) {
  const inputs = [
    { deviceId: 'default', label: 'Default - Fake Default Audio Input' },
    { deviceId: 'mic-1', label: 'Fake Audio Input 1' },
    { deviceId: 'mic-2', label: 'Fake Audio Input 2' },
  ];
  return {
    enumerateDevices: async () => [...inputs.map((d) => ({ ...d, kind: 'audioinput', groupId: 'g' })), { deviceId: 'out', label: 'Speaker', kind: 'audiooutput', groupId: 'g' }],
    getUserMedia: async () => {
      asked();
      await grant;
      return { getTracks: () => [] };
    },
  } as unknown as MediaDevices;
}

function Picker() {
  const [id, setId] = useState<string | null>(null);
  return <MicrophonePicker selectedDeviceId={id} onDeviceChange={setId} />;
}

function Toggle() {
  const [on, setOn] = useState(true);
  return (
    <>
      <button onClick={() => setOn(false)}>leave</button>
      {on ? <Picker /> : <p>next step</p>}
    </>
  );
}

describe('microphone picker', () => {
  it('names one entry in the device box, and lists the system default once beside each input', { timeout: 30_000 }, async () => {
    for (const locale of ['en', 'pt-BR']) {
      const { unmount } = await renderSettings(<Picker />, { locale, mediaDevices: browserDevices() });
      const box = await screen.findByRole('combobox');
      const systemDefault = locale === 'en' ? 'System Default' : 'Padrão do sistema';
      await waitFor(() => expect(screen.getByText(/2 .*(devices|dispositivos)/)).toBeTruthy());
      expect(box.textContent).toBe(systemDefault);
      fireEvent.keyDown(box, { key: 'Enter' });
      const options = (await screen.findAllByRole('option')).map((o) => o.textContent);
      expect(options).toEqual([systemDefault, 'Fake Audio Input 1', 'Fake Audio Input 2']);
      fireEvent.keyDown(screen.getByRole('option', { name: 'Fake Audio Input 2' }), { key: 'Enter' });
      await waitFor(() => expect(screen.getByRole('combobox').textContent).toBe('Fake Audio Input 2'));
      unmount();
    }
  });

  it('takes its toasts away when it goes, and shows none for an answer that comes after', { timeout: 30_000 }, async () => {
    // The picker asks for the permission by itself 2 s after it opens. Answered while shown: the toast goes with it.
    await renderSettings(<Toggle />, { mediaDevices: browserDevices() });
    await screen.findByText('Microphone permission granted');
    fireEvent.click(screen.getByRole('button', { name: 'leave' }));
    await waitFor(() => expect(screen.queryByText('Microphone permission granted')).toBeNull());
    cleanup();
    localStorage.clear();

    // Answered once the user has moved on: no toast at all.
    let grant!: () => void;
    const granted = new Promise<void>((r) => (grant = r));
    const asked = vi.fn();
    await renderSettings(<Toggle />, { mediaDevices: browserDevices({ grant: granted, asked }) });
    await waitFor(() => expect(asked).toHaveBeenCalled());
    fireEvent.click(screen.getByRole('button', { name: 'leave' }));
    await act(async () => grant());
    await waitFor(() => expect(localStorage.getItem('audioDevicePermissionGranted')).toBe('true'));
    await act(() => new Promise((r) => setTimeout(r, 100)));
    expect(screen.getByText('next step')).toBeTruthy();
    expect(screen.queryByText('Microphone permission granted')).toBeNull();
  });
});
