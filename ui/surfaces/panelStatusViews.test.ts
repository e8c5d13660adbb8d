// The busy view's line: what the work is doing now, the writing first, then a tool, a step, a transcription.
import { describe, expect, it } from 'vitest';
import { ids } from '../locales/ids';
import { busyStatus, type BusyWork } from './panelStatusViews';

const idle: BusyWork = { writing: false, transcribing: false, toolOp: { isActive: false, operation: null, toolName: null }, agentic: { isActive: false, currentStep: null } };
const tool = (operation: string | null, toolName: string | null = null) => ({ ...idle, toolOp: { isActive: true, operation, toolName } });
const step = (currentStep: unknown) => ({ ...idle, agentic: { isActive: true, currentStep } });

describe('the busy line', () => {
  it.each([
    ['nothing named', idle, { id: ids.overlay.thinking }],
    ['a transcription', { ...idle, transcribing: true }, { id: ids.overlay.transcribing }],
    ['writing, over a tool and a transcription', { ...tool('read_file'), writing: true, transcribing: true }, { id: ids.overlay.writingResponse }],
    ['listing the categories', tool('list_categories'), { id: ids.overlay.listingCategories }],
    ['a category or context tool', tool(null, 'get_context'), { id: ids.overlay.loadingCategoryContext }],
    ['reading files', tool('Read', 'file'), { id: ids.overlay.readingFiles }],
    ['a knowledge search', tool('search_knowledge'), { id: ids.overlay.searchingKnowledge }],
    ['an unknown tool', tool('calendar'), { id: ids.overlay.thinking }],
    ['a step with its command', step({ stepNumber: 2, state: 'running', commandType: 'paste' }), { id: ids.overlay.stepWithType, values: { 0: '2', 1: 'running', 2: 'paste' } }],
    ['a step without one', step({ stepNumber: 1 }), { id: ids.overlay.step, values: { 0: '1', 1: '', 2: '' } }],
    ['a step with no number, while transcribing', { ...step({ state: 'x' }), transcribing: true }, { id: ids.overlay.transcribing }],
    ['an inactive step', { ...idle, agentic: { isActive: false, currentStep: { stepNumber: 3 } } }, { id: ids.overlay.thinking }],
  ])('%s', (_name, work, expected) => {
    expect(busyStatus(work)).toEqual(expected);
  });
});
