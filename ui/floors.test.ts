// @vitest-environment node
// The page floors check (floors.mjs), on small trees that show each rule.
import { describe, expect, it } from 'vitest';
// @ts-expect-error a plain script for Node, without its own types
import { check, floorOf } from './floors.mjs';

const faults = (files: Record<string, string>): string[] => check(files);

describe('page floors', () => {
  it('stand in the stated order, a file on the floor of its longest entry', () => {
    expect(floorOf('shell/bridge/bridge.ts')).toBeLessThan(floorOf('shell/store/storeTypes.ts'));
    expect(floorOf('shell/store/schemas.ts')).toBeLessThan(floorOf('shell/bridge/bridge.ts'));
    expect(floorOf('kit/button.tsx')).toBeLessThan(floorOf('context/contextSlice.ts'));
    expect(floorOf('context/pageContext.ts')).toBeGreaterThan(floorOf('surfaces/overlayPanel.tsx'));
    expect(floorOf('shell/services/pageServices.ts')).toBe(floorOf('shell/services/logger.ts'));
    expect(floorOf('elsewhere/thing.ts')).toBe(-1);
  });

  it.each([
    ['an import down a floor', { 'assistant/a.ts': "import { x } from '../shell/store/unifiedStore';", 'shell/store/unifiedStore.ts': '' }, []],
    ['an import within a floor', { 'voice/a.ts': "import { x } from './b';", 'voice/b.ts': '' }, []],
    ['a type-only import up', { 'shell/store/storeTypes.ts': "import type { VoiceSlice } from '../../voice/voiceSlice';", 'voice/voiceSlice.ts': '' }, []],
    ['a type-only re-export up', { 'context/a.ts': "export type { B } from '../voice/b';", 'voice/b.ts': '' }, []],
    ['the store assembled from every slice', { 'shell/store/slices.ts': "import { createVoiceSlice } from '../../voice/voiceSlice';", 'voice/voiceSlice.ts': '' }, []],
    ['a page root reaching the page start', { 'settings/pageSettings.tsx': "import { a } from '../shell/start/pageStart';", 'shell/start/pageStart.ts': '' }, []],
    ['a test reaching any floor', { 'shell/store/a.test.ts': "import { b } from '../../surfaces/b';", 'surfaces/b.tsx': '' }, []],
    ['a fake reaching any floor', { 'organize/testing/fake.ts': "import { b } from '../../shell/start/pageStart';", 'shell/start/pageStart.ts': '' }, []],
    [
      'an import up a floor',
      { 'shell/store/hints.ts': "import { runHintAction } from '../../assistant/hintEngine';", 'assistant/hintEngine.ts': '' },
      ['shell/store/hints.ts: imports assistant/hintEngine.ts, floor'],
    ],
    ['a bare import up', { 'kit/a.ts': "import '../context/b';", 'context/b.ts': '' }, ['kit/a.ts: imports context/b.ts, floor']],
    ['a lazy import up', { 'kit/a.ts': "const b = () => import('../context/b');", 'context/b.ts': '' }, ['kit/a.ts: imports context/b.ts, floor']],
    ['a re-export up', { 'kit/index.ts': "export * from '../voice/b';", 'voice/b.ts': '' }, ['kit/index.ts: imports voice/b.ts, floor']],
    [
      'a value import beside a type import up',
      { 'kit/a.ts': "import type { T } from '../voice/b';\nimport { v } from '../voice/b';", 'voice/b.ts': '' },
      ['kit/a.ts: imports voice/b.ts, floor'],
    ],
    ['a folder index up', { 'shell/bridge/a.ts': "import { k } from '../../kit';", 'kit/index.ts': '' }, ['shell/bridge/a.ts: imports kit/index.ts, floor']],
    [
      'the page importing a fake',
      { 'voice/a.ts': "import { fake } from '../shell/testing/page';", 'shell/testing/page.ts': '' },
      ['voice/a.ts: imports shell/testing/page.ts, a test or fake'],
    ],
    ['a file on no floor', { 'newArea/a.ts': '' }, ['newArea/a.ts: stands on no floor']],
  ])('%s', (_name, files, expected) => {
    const found = faults(files as Record<string, string>);
    expect(found).toHaveLength(expected.length);
    expected.forEach((start, i) => expect(found[i]).toContain(start));
  });
});
