// A category as the context client reads it from the store: the reading rule of each field, and what a category
// stored without a mode keeps.
import { describe, expect, it } from 'vitest';
import { normalizeCategory } from './contextModel';

describe('normalizeCategory', () => {
  it.each([
    ['an empty name reads as "category"', { name: '' }, { name: 'category' }],
    ['a missing name too', {}, { name: 'category' }],
    ['undeletable is any truthy value', { undeletable: 1 }, { undeletable: true }],
    ['and false otherwise', { undeletable: 0 }, { undeletable: false }],
    ['tags keep their case and "#", non-texts dropped', { tags: ['#Work', 'Ideas', 3, null] }, { tags: ['#Work', 'Ideas'] }],
    ['an unknown mode reads as "off"', { injectionMode: 'sometimes' }, { injectionMode: 'off' }],
    ['a known mode stays', { injectionMode: 'always' }, { injectionMode: 'always' }],
  ])('%s', (_name, raw, want) => {
    expect(normalizeCategory({ id: 'c', ...raw })).toMatchObject(want);
  });

  it('stages: blank titles dropped, a blank id gets its position in the stored list, order defaults to the position', () => {
    const c = normalizeCategory({ id: 'c', stages: [{ id: '  ', title: ' Todo ' }, 'junk', { title: '   ' }, { id: 's4', title: 'Done', order: 9 }, { title: 'Later' }] });
    expect(c.stages).toEqual([
      { id: 'stage-1', title: 'Todo', order: 0 },
      { id: 's4', title: 'Done', order: 9 },
      { id: 'stage-5', title: 'Later', order: 4 },
    ]);
    expect(normalizeCategory({ id: 'c' }).stages).toBeUndefined();
  });

  it('a category stored without a mode keeps none, which injection reads as "auto"', () => {
    expect('injectionMode' in normalizeCategory({ id: 'c', name: 'Old' })).toBe(false);
  });
});
