// Class joining: a caller's class replaces a component's class for the same property, nothing else is dropped.
import { describe, expect, it } from 'vitest';
import { cn } from './cn';

describe('cn', () => {
  it.each([
    [['px-4 py-2', 'px-2'], 'py-2 px-2'],
    [['bg-primary text-sm', undefined, false, 'bg-card'], 'text-sm bg-card'],
    [['rounded-lg border', { 'shadow-sm': true, hidden: false }], 'rounded-lg border shadow-sm'],
    [['h-9 w-9', 'size-4'], 'size-4'],
    [['hover:bg-accent', 'bg-card'], 'hover:bg-accent bg-card'],
  ])('%j gives "%s"', (inputs, expected) => {
    expect(cn(...inputs)).toBe(expected);
  });
});
