// The chat's quick-action tool: the model's change waits for the user, only an approval changes anything, and the
// tool's answer tells the model what the user decided. Runs over the real quick-actions and approval slices.
import { afterEach, describe, expect, test } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createStore } from 'zustand/vanilla';
import { immer } from 'zustand/middleware/immer';
import { InLocale } from '../surfaces/testing/inLocale';
import type { SliceContext, UnifiedState } from '../shell/store/storeTypes';
import { createApprovalSlice } from './approvalSlice';
import { QuickActionChangeDialog } from './chatDialogs';
import { answerQuickActionChange, chatClientTools, manageQuickAction, quickActionApprovals, type QuickActionChangeQuestion } from './clientTools';
import { createQuickActionsSlice } from './quickActionsSlice';

type Rec = Record<string, any>;

afterEach(() => {
  cleanup();
  for (const r of quickActionApprovals.getState().requests) answerQuickActionChange(r.id, false);
});

function page() {
  const ctx = { bus: { on: () => () => undefined, emitCrossWindow: async () => undefined }, bridge: {}, windowLabel: () => 'main', storage: null } as unknown as SliceContext;
  const store = createStore<Rec>()(
    immer((set, get) => {
      const read = () => get() as UnifiedState;
      return {
        quickActions: createQuickActionsSlice((r) => set((d: Rec) => void r(d.quickActions)), read, ctx),
        tarvex: createApprovalSlice((r) => set((d: Rec) => void r(d.tarvex)), read, ctx),
      };
    }),
  );
  const read = () => store.getState() as UnifiedState;
  return { read, list: () => read().quickActions.quickActions, decisions: () => read().tarvex.approvalStates.map((s) => [s.status, s.itemName]) };
}

async function withOld() {
  const p = page();
  const old = await p.read().quickActions.addQuickAction({ title: 'Old', content: 'c' });
  return { ...p, old: old! };
}

/** A user who answers at once, noting what they were shown. */
const answering = (approved: boolean, shown: QuickActionChangeQuestion[] = []) => ({
  shown,
  confirm: async (q: QuickActionChangeQuestion) => (shown.push(q), approved),
});

describe('manage_quick_action', () => {
  test.each([
    [{ title: 'T' }, 'Title and content are required when creating a new quick action (no ID provided)'],
    [{ title: ' ', content: 'x' }, 'Title and content are required when creating a new quick action (no ID provided)'],
    [{ id: 'nope', title: 'x' }, 'nope: quick action not found'],
    [{ id: 'OLD', title: '  ' }, 'OLD: quick action title cannot be empty'],
  ])('%j is refused without asking the user', async (input: Rec, answer) => {
    const p = await withOld();
    const user = answering(true);
    const raw = { ...input, ...(input.id === 'OLD' ? { id: ` ${p.old.id} ` } : {}) };
    expect(await manageQuickAction(p.read, raw, user)).toBe(answer.replace('OLD', p.old.id));
    expect([user.shown, p.list().map((q) => q.title), p.read().quickActions.pendingQuickActionChanges]).toEqual([[], ['Old'], []]);
  });

  test.each([
    ['create, approved', { title: ' Fix ', content: ' fix it ' }, true, "Quick Action 'Fix' created successfully.", ['Old:c:true', 'Fix:fix it:true'], ['approved', 'Fix']],
    ['create, rejected', { title: 'Fix', content: 'fix it' }, false, "The user rejected creating quick action 'Fix'. Nothing was created.", ['Old:c:true'], ['rejected', 'Fix']],
    ['edit, approved', { id: 'OLD', content: ' new ', active: false }, true, "Quick Action 'Old' updated successfully.", ['Old:new:false'], ['approved', 'Old']],
    ['edit, rejected', { id: 'OLD', title: 'New' }, false, "The user rejected the change to quick action 'New'. Nothing was changed.", ['Old:c:true'], ['rejected', 'New']],
  ])('%s', async (_name, input: Rec, approved, answer, after, decision) => {
    const p = await withOld();
    const user = answering(approved);
    const raw = input.id ? { ...input, id: p.old.id } : input;
    expect(await manageQuickAction(p.read, raw, user)).toBe(answer);
    expect(p.list().map((q) => `${q.title}:${q.content}:${q.active}`)).toEqual(after);
    expect(p.decisions()).toEqual([decision]);
    expect(p.read().quickActions.pendingQuickActionChanges).toEqual([]);
    // The user saw the quick action as it stood next to the change, under the id the decision is recorded by.
    expect(user.shown[0]).toMatchObject({
      id: p.read().tarvex.approvalStates[0]!.suggestionId,
      ...(input.id ? { quickActionId: p.old.id, current: { title: 'Old', content: 'c', active: true } } : {}),
    });
  });

  test('nothing changes while the user decides; a quick action deleted meanwhile is reported, not recreated', async () => {
    const p = await withOld();
    const answer = manageQuickAction(p.read, { id: p.old.id, title: 'Renamed' });
    await Promise.resolve();
    expect([p.list().map((q) => q.title), p.read().quickActions.pendingQuickActionChanges.length, quickActionApprovals.getState().requests.length]).toEqual([['Old'], 1, 1]);
    p.read().quickActions.deleteQuickAction(p.old.id);
    answerQuickActionChange(quickActionApprovals.getState().requests[0]!.id, true);
    expect(await answer).toBe(`${p.old.id}: quick action not found`);
    expect(p.list()).toEqual([]);
  });

  test('a stopped turn withdraws the question and changes nothing', async () => {
    const p = page();
    const stop = new AbortController();
    const tools = chatClientTools({ read: p.read } as never);
    const answer = tools.manage_quick_action.execute({ title: 'A', content: 'B' }, { abortSignal: stop.signal });
    await Promise.resolve();
    expect(quickActionApprovals.getState().requests).toHaveLength(1);
    stop.abort();
    await expect(answer).rejects.toMatchObject({ name: 'AbortError' });
    expect([quickActionApprovals.getState().requests, p.list(), p.decisions()]).toEqual([[], [], [['rejected', 'A']]]);
  });
});

describe('the approval dialog', () => {
  test.each([
    ['en', 'Change this quick action?', 'Approve', 'Reject', 'Inactive'],
    ['pt-BR', 'Alterar esta ação rápida?', 'Aprovar', 'Rejeitar', 'Inativa'],
  ])('%s: shows what changes, and Approve applies it through the tool', async (locale, title, approve, reject, inactive) => {
    const p = await withOld();
    render(
      <InLocale locale={locale}>
        <QuickActionChangeDialog />
      </InLocale>,
    );
    const answer = manageQuickAction(p.read, { id: p.old.id, content: 'Shorter, please', active: false });
    expect(await screen.findByText(title)).toBeTruthy();
    expect(screen.getAllByTestId('quick-action-before').map((e) => e.textContent)).toEqual(['c', locale === 'en' ? 'Active' : 'Ativa']);
    expect(screen.getAllByTestId('quick-action-after').map((e) => e.textContent)).toEqual(['Shorter, please', inactive]);
    expect(screen.getByRole('button', { name: reject })).toBeTruthy();
    expect(p.list()[0]!.content).toBe('c');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: approve })));
    expect(await answer).toBe("Quick Action 'Old' updated successfully.");
    expect([p.list()[0]!.content, p.list()[0]!.active, screen.queryByTestId('quick-action-approval')]).toEqual(['Shorter, please', false, null]);
  });

  test('a new quick action shows its name and prompt; Reject leaves the list as it was', async () => {
    const p = page();
    render(
      <InLocale>
        <QuickActionChangeDialog />
      </InLocale>,
    );
    const answer = manageQuickAction(p.read, { title: 'Polish', content: 'Polish the text' });
    expect(await screen.findByText('Add this quick action?')).toBeTruthy();
    expect([screen.queryAllByTestId('quick-action-before').length, screen.getAllByTestId('quick-action-after').map((e) => e.textContent)]).toEqual([0, ['Polish', 'Polish the text']]);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Reject' })));
    expect(await answer).toBe("The user rejected creating quick action 'Polish'. Nothing was created.");
    expect(p.list()).toEqual([]);
  });
});
