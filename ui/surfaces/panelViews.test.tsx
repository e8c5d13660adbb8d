// The panel's status visuals: what the border says for each mix of recording, selection and context, what a
// click on the record button does in each state, and the waveform's arithmetic.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { InLocale } from './testing/inLocale';
import {
  barTargets,
  barWeight,
  detectCapabilities,
  easeBar,
  frequencyLevels,
  generateVisualFeedback,
  idleBar,
  loudnessLevels,
  RecordButton,
  waveBarCount,
  withOpacity,
  type ButtonState,
  type CapabilityInput,
} from './panelViews';

afterEach(cleanup);

const NOW = 1_700_000_000_000;
const mode = (inputMode?: string) => (inputMode ? { ai: { actionSettings: { inputMode } } } : { ai: {} });
const base: CapabilityInput = { isRecording: false, isTranscribing: false, isFormatting: false, activeContextCount: 0, now: NOW };

describe('the status table', () => {
  it.each<[string, Partial<CapabilityInput>, string, string[]]>([
    ['idle, nothing on hand', {}, 'default', []],
    ['recording in transcription mode (setting absent)', { isRecording: true }, 'transcription', ['recording']],
    ['transcription mode ignores a selection and context', { isRecording: true, services: mode('transcription'), selectedText: 'hello', activeContextCount: 3 }, 'transcription', ['recording']],
    ['action mode: recording with a selection', { isRecording: true, services: mode('action'), selectedText: 'hello' }, 'text_transformation', ['recording', 'selection']],
    ['action mode: recording with context only', { isTranscribing: true, services: mode('action'), activeContextCount: 2 }, 'text_generation', ['recording', 'context']],
    ['action mode: selection and two context entries', { isRecording: true, services: mode('action'), selectedText: 'x', activeContextCount: 2 }, 'full_power', ['recording', 'selection', 'context']],
    ['quick_action counts as action mode', { isFormatting: true, services: mode('quick_action'), selectedText: 'x', activeContextCount: 1 }, 'full_power', ['recording', 'selection', 'context']],
    ['action mode: recording with neither', { isRecording: true, services: mode('action') }, 'limited_action', ['recording', 'no_selection']],
    ['action mode, idle, text selected', { services: mode('action'), selectedText: 'x' }, 'selection_ready', ['selection']],
    ['context counts only while active', { services: mode('action'), selectedText: 'x', activeContextCount: 4 }, 'selection_ready', ['selection']],
    ['a blank selection is none', { services: mode('action'), selectedText: '   \n' }, 'default', []],
    ['a copy 5 s old is a selection', { services: mode('action'), clipboardContent: 'copied', clipboardTimestamp: NOW - 5_000 }, 'selection_ready', ['selection']],
    ['a copy 11 s old is not', { services: mode('action'), clipboardContent: 'copied', clipboardTimestamp: NOW - 11_000 }, 'default', []],
    ['a copy 11 s old is, while the clipboard timer runs', { services: mode('action'), clipboardContent: 'copied', clipboardTimestamp: NOW - 11_000, clipboardTimerActive: true }, 'selection_ready', ['selection']],
    ['while active in action mode any clipboard text is a selection', { isRecording: true, services: mode('action'), clipboardContent: 'old', clipboardTimestamp: NOW - 60_000 }, 'text_transformation', ['recording', 'selection']],
    ['a blank clipboard never is', { isRecording: true, services: mode('action'), clipboardContent: ' ', clipboardTimestamp: NOW, clipboardTimerActive: true }, 'limited_action', ['recording', 'no_selection']],
  ])('%s', (_name, input, combination, capabilities) => {
    const d = detectCapabilities({ ...base, ...input });
    expect(d.capabilities).toEqual(capabilities);
    expect(generateVisualFeedback(d).combination).toBe(combination);
  });

  it('reports the mode and the flags beside the list', () => {
    expect(detectCapabilities({ ...base, isRecording: true, services: mode('action'), activeContextCount: 1 })).toEqual({
      capabilities: ['recording', 'context'],
      hasRecording: true,
      hasSelection: false,
      hasContext: true,
      hasNoSelection: false,
      isTranscriptionMode: false,
      isActionMode: true,
    });
  });

  it('an AI error overrides every combination, attention overrides combinations but not the error', () => {
    const full = detectCapabilities({ ...base, isRecording: true, services: mode('action'), selectedText: 'x', activeContextCount: 2 });
    expect(generateVisualFeedback(full, true, true).combination).toBe('ai_error');
    expect(generateVisualFeedback(full, false, true).combination).toBe('attention');
    expect(generateVisualFeedback({ capabilities: [] }, false, true).combination).toBe('attention');
    expect(generateVisualFeedback(full, true, false).borderStyle).toMatchObject({ colors: ['#ef4444'], animation: 'gradient-flow' });
  });

  it('matches the capability set in any order, and only exactly', () => {
    expect(generateVisualFeedback({ capabilities: ['context', 'selection'] }).combination).toBe('selection_with_context');
    expect(generateVisualFeedback({ capabilities: ['selection', 'no_selection'] }).combination).toBe('default');
    const solid = generateVisualFeedback({ capabilities: ['context'] });
    expect(solid.borderStyle.animation).toBe('solid');
    expect(solid.borderClasses).toContain('tarvex-border-context_ready');
  });
});

describe('the record button', () => {
  const states: Array<[ButtonState, 'toggle' | 'cancel' | null, string]> = [
    ['idle', 'toggle', 'Start Recording'],
    ['recording', 'toggle', 'Stop Recording'],
    ['error', 'toggle', 'AI Error - Click to retry'],
    ['transcribing', 'cancel', 'Transcribing...'],
    ['processing_action', null, 'Processing Action...'],
    ['writing', null, 'Writing Response...'],
    ['success', null, 'Success!'],
    ['success_conversational', null, 'Response sent to chat!'],
    ['success_context', null, 'Context saved!'],
    ['success_mixed', null, 'Text transformed + AI response!'],
  ];
  it.each(states)('in %s a click does %s and the tooltip reads %s', async (state, expected, title) => {
    const toggle = vi.fn();
    const cancel = vi.fn();
    render(
      <InLocale>
        <RecordButton state={state} onToggleRecording={toggle} onCancelRecording={cancel} />
      </InLocale>,
    );
    const button = await screen.findByTestId('state-button');
    expect(button.getAttribute('title')).toBe(title);
    fireEvent.click(button);
    expect(toggle).toHaveBeenCalledTimes(expected === 'toggle' ? 1 : 0);
    expect(cancel).toHaveBeenCalledTimes(expected === 'cancel' ? 1 : 0);
  });

  it('a disabled button calls nothing; meeting mode has its own tooltips', async () => {
    const toggle = vi.fn();
    const { rerender } = render(
      <InLocale locale="pt-BR">
        <RecordButton state="idle" inputMode="meeting" disabled onToggleRecording={toggle} />
      </InLocale>,
    );
    fireEvent.click(await screen.findByTestId('state-button'));
    expect(toggle).not.toHaveBeenCalled();
    expect(screen.getByTestId('state-button').getAttribute('title')).toBe('Iniciar gravação da reunião');
    rerender(
      <InLocale locale="pt-BR">
        <RecordButton state="recording" inputMode="meeting" onToggleRecording={toggle} />
      </InLocale>,
    );
    expect((await screen.findByTestId('state-button')).getAttribute('title')).toBe('Parar gravação da reunião');
  });
});

describe('the waveform', () => {
  it('fits 16 to 48 bars to the width unless a count is given', () => {
    expect([waveBarCount(40), waveBarCount(5.5 * 30), waveBarCount(2000), waveBarCount(2000, 12)]).toEqual([16, 30, 48, 12]);
  });

  it('weighs the middle bars most', () => {
    expect(barWeight(0, 9)).toBeCloseTo(0.5);
    expect(barWeight(4, 9)).toBeCloseTo(1);
    expect(barWeight(2, 9)).toBeGreaterThan(barWeight(1, 9));
  });

  it('silence still breathes: low bars that move between frames', () => {
    const quiet = frequencyLevels(new Uint8Array(256), 24);
    expect(Math.max(...quiet)).toBe(0);
    const a = barTargets(quiet, 1, 100);
    const b = barTargets(quiet, 1.5, 100);
    for (const { target, a: share } of a) {
      expect(share).toBe(0);
      expect(target).toBeGreaterThan(0);
      expect(target).toBeLessThan(16 * 0.9 + 0.01);
    }
    expect(a.map((x) => x.target)).not.toEqual(b.map((x) => x.target));
  });

  it('speech of even loudness raises the middle bars above the edges', () => {
    const levels = new Array(24).fill(0.7);
    const t = barTargets(levels, 0, 100);
    expect(t[12]!.target).toBeGreaterThan(t[0]!.target);
    expect(t[12]!.target).toBeGreaterThan(50);
  });

  it('reads the lowest 35 % of the spectrum, one group of bins per bar', () => {
    const freq = new Uint8Array(100);
    freq.fill(255, 0, 35);
    expect(frequencyLevels(freq, 5)).toEqual([1, 1, 1, 1, 1]);
    freq.fill(0, 0, 7);
    expect(frequencyLevels(freq, 5)[0]).toBe(0);
  });

  it('falls back to the waveform loudness, swayed per bar', () => {
    const square = Uint8Array.from({ length: 64 }, (_, i) => (i % 2 ? 128 + 32 : 128 - 32));
    const levels = loudnessLevels(square, 4, 0);
    // rms 0.25, times 3.2 = 0.8; bar 0 at sin(0) sways to 0.55 of it.
    expect(levels[0]).toBeCloseTo(0.8 * 0.55);
    expect(loudnessLevels(new Uint8Array(64).fill(128), 4, 0)).toEqual([0, 0, 0, 0]);
  });

  it('bars rise fast and fall slowly', () => {
    expect(easeBar(0, 100)).toBeCloseTo(45);
    expect(easeBar(100, 0)).toBeCloseTo(82);
  });

  it('idle bars stay at least 2 px and within their opacity band', () => {
    for (let time = 0; time < 20; time += 0.7) {
      for (const bar of [0, 11, 23]) {
        const b = idleBar(bar, 24, time, 28);
        expect(b.height).toBeGreaterThanOrEqual(2);
        expect(b.height).toBeLessThanOrEqual(28 * 0.9);
        expect(b.opacity).toBeGreaterThanOrEqual(0.28);
        expect(b.opacity).toBeLessThanOrEqual(0.9);
      }
    }
  });

  it.each([
    ['rgba(59, 130, 246, 0.85)', 'rgba(59, 130, 246, 0.4)'],
    ['hsla(200, 50%, 50%, 1)', 'hsla(200, 50%, 50%, 0.4)'],
    ['rgb(1, 2, 3)', 'rgba(1, 2, 3, 0.4)'],
    ['hsl(10, 20%, 30%)', 'hsla(10, 20%, 30%, 0.4)'],
    ['#3b82f6', '#3b82f6'],
  ])('gives %s the opacity 0.4 as %s', (color, expected) => {
    expect(withOpacity(color, 0.4)).toBe(expected);
  });

  it('the live canvas stops and clears when recording stops', async () => {
    const { LiveWaveform } = await import('./panelViews');
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    const cancel = vi.fn();
    vi.stubGlobal('cancelAnimationFrame', cancel);
    const { rerender } = render(<LiveWaveform analyserNode={null} isRecording />);
    expect(frames).toHaveLength(1);
    rerender(<LiveWaveform analyserNode={null} isRecording={false} />);
    expect(cancel).toHaveBeenCalled();
    const before = frames.length;
    act(() => undefined);
    expect(frames.length).toBe(before);
    vi.unstubAllGlobals();
  });
});
