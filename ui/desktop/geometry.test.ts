import { describe, expect, test } from 'vitest';
import { fitScale, taskbarOf, toDesktop, virtualScreen } from './geometry';
import { typedText, virtualKey } from './keys';

const r = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });

describe('desktop geometry', () => {
  test('the virtual screen spans monitors left of and above the primary', () => {
    const screen = virtualScreen([
      { bounds: r(0, 0, 1920, 1080), work_area: r(0, 0, 1920, 1040) },
      { bounds: r(-1280, -200, 1280, 1024), work_area: r(-1280, -200, 1280, 1024) },
    ]);
    expect(screen).toEqual(r(-1280, -200, 3200, 1280));
    expect(fitScale(screen, 1600, 1280)).toBe(0.5);
    expect(fitScale(r(0, 0, 800, 600), 1920, 1080)).toBe(1);
    expect(toDesktop(110, 60, r(10, 10, 0, 0), screen, 0.5)).toEqual({ x: -1080, y: -100 });
  });

  test.each([
    ['bottom', r(0, 0, 1920, 1040), r(0, 1040, 1920, 40)],
    ['top', r(0, 48, 1920, 1032), r(0, 0, 1920, 48)],
    ['left', r(60, 0, 1860, 1080), r(0, 0, 60, 1080)],
    ['right', r(0, 0, 1860, 1080), r(1860, 0, 60, 1080)],
    ['none', r(0, 0, 1920, 1080), null],
  ])('the taskbar at the %s', (_side, work, bar) => {
    expect(taskbarOf({ bounds: r(0, 0, 1920, 1080), work_area: work })).toEqual(bar);
  });
});

describe('keys', () => {
  test.each([
    ['KeyA', 0x41],
    ['Digit7', 0x37],
    ['F12', 0x7b],
    ['ControlLeft', 0xa2],
    ['Space', 0x20],
    ['ArrowLeft', 0x25],
    ['Numpad3', 0x63],
    ['Unidentified', 0],
  ])('%s is virtual key %i', (code, vk) => {
    expect(virtualKey(code)).toBe(vk);
  });

  test('only plain printed keys type text', () => {
    const base = { code: 'KeyA', ctrlKey: false, altKey: false, metaKey: false };
    expect(typedText({ ...base, key: 'a' })).toBe('a');
    expect(typedText({ ...base, key: 'ç' })).toBe('ç');
    expect(typedText({ ...base, key: 'Enter' })).toBe('');
    expect(typedText({ ...base, key: 'a', ctrlKey: true })).toBe('');
  });
});
