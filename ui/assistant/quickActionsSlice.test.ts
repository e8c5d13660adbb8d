// Quick actions kept alike across windows, changes the assistant proposes waiting for the user, and the decisions.
import { describe, expect, it, vi } from 'vitest';
import { useFakeWindows } from '../shell/testing/fixture';
import { APPROVAL_KEEP_MS } from './approvalSlice';

const fake = useFakeWindows({ serverMode: 'down' });

describe('quick actions', () => {
  it('a new quick action is active, gets an id and times, and reaches the other window', async () => {
    const main = await fake.open('main');
    const unified = await fake.open('unified');
    const added = await unified.state().quickActions.addQuickAction({ title: 'Shorten', content: 'Make it shorter', active: false, icon: '✂' });
    await fake.hub.flush();
    expect(added).toMatchObject({ title: 'Shorten', content: 'Make it shorter', active: true, icon: '✂', id: expect.any(String) });
    expect(main.state().quickActions.quickActions).toEqual([expect.objectContaining({ id: added!.id, active: true, createdAt: expect.any(Date) })]);

    vi.advanceTimersByTime(1_000);
    main.state().quickActions.updateQuickAction(added!.id, { title: 'Trim' });
    await fake.hub.flush();
    const edited = unified.state().quickActions.quickActions[0]!;
    expect([edited.title, edited.content, edited.updatedAt.getTime() > edited.createdAt.getTime()]).toEqual(['Trim', 'Make it shorter', true]);

    unified.state().quickActions.deleteQuickAction(added!.id);
    await fake.hub.flush();
    expect(main.state().quickActions.quickActions).toEqual([]);
  });

  it.each([
    ['in the order sent', false],
    ['the last sent first', true],
  ])('a delete then an add, relayed back %s, keep the added one in every window', async (_, reversed) => {
    const main = await fake.open('main');
    const unified = await fake.open('unified');
    const old = await main.state().quickActions.addQuickAction({ title: 'Rewrite', content: 'Reads clearly' });
    await fake.hub.flush();
    fake.hub.holdEvents();
    main.state().quickActions.deleteQuickAction(old!.id);
    await main.state().quickActions.addQuickAction({ title: 'Reescrever', content: 'Com clareza' });
    fake.hub.releaseEvents({ reversed });
    await fake.hub.flush();
    for (const w of [main, unified]) expect(w.state().quickActions.quickActions.map((a) => a.title)).toEqual(['Reescrever']);
  });

  it('an update of an unknown id changes and broadcasts nothing', async () => {
    const main = await fake.open('main');
    const before = fake.hub.wire.length;
    main.state().quickActions.updateQuickAction('nope', { title: 'x' });
    expect([main.state().quickActions.quickActions, fake.hub.wire.length]).toEqual([[], before]);
  });

  it('a change the assistant asks for waits for the user; approving applies it, rejecting does not', async () => {
    const main = await fake.open('main');
    const qa = main.state().quickActions;
    const original = await qa.addQuickAction({ title: 'Reply', content: 'Draft a reply' });
    const edit = qa.requestQuickActionChange({ quickActionId: original!.id, changes: { content: 'Draft a rude reply' } });
    const create = qa.requestQuickActionChange({ changes: { title: 'Translate', content: 'Into French' } });
    expect(main.state().quickActions.quickActions.map((a) => a.content)).toEqual(['Draft a reply']);
    expect(main.state().quickActions.pendingQuickActionChanges.map((r) => r.itemName)).toEqual(['Reply', 'Translate']);

    main.state().quickActions.rejectQuickActionChange(edit.id);
    expect(await main.state().quickActions.approveQuickActionChange(create.id)).toMatchObject({ title: 'Translate', active: true });
    expect(await main.state().quickActions.approveQuickActionChange(edit.id)).toBeNull();
    expect(main.state().quickActions.quickActions.map((a) => a.content)).toEqual(['Draft a reply', 'Into French']);
    expect(main.state().quickActions.pendingQuickActionChanges).toEqual([]);
    expect(main.state().tarvex.approvalStates.map((s) => [s.suggestionId, s.type, s.status, s.itemName])).toEqual([
      [edit.id, 'quick_action', 'rejected', 'Reply'],
      [create.id, 'quick_action', 'approved', 'Translate'],
    ]);
  });
});

describe('approval states', () => {
  it('a second decision replaces the first; one older than 30 days goes at the clean-up', async () => {
    const main = await fake.open('main');
    const t = () => main.state().tarvex;
    t().setApprovalState('s1', 'category', 'approved', 'Work');
    t().setApprovalState('s1', 'category', 'rejected', 'Work');
    expect(t().approvalStates.map((s) => s.status)).toEqual(['rejected']);
    vi.advanceTimersByTime(APPROVAL_KEEP_MS - 1_000);
    t().setApprovalState('s2', 'mode', 'approved', 'Focus');
    t().cleanupOldApprovalStates();
    expect(t().approvalStates.map((s) => s.suggestionId)).toEqual(['s1', 's2']);
    vi.advanceTimersByTime(24 * 3600 * 1000);
    t().cleanupOldApprovalStates();
    expect(t().approvalStates.map((s) => s.suggestionId)).toEqual(['s2']);
  });
});
