// The curation inbox: trust arithmetic, rule checks and actions, recommendations, expiry and the copy other windows receive.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeDesktopStore, FakeHub } from '../shell/testing/fakeWindows';
import { openPage, type Page } from '../shell/testing/page';
import { computeAutoApply, defaultTrust, isAutoReady, normalizeAIInbox, recordRuleDecision, type InboxRecommendation, type InboxRule } from './aiInbox';
import { normalizeCategory, normalizeEntry } from './contextModel';

describe('trust', () => {
  const run = (decisions: boolean[]) => decisions.reduce((t, d) => recordRuleDecision(t, d), defaultTrust());
  const many = (n: number, v: boolean) => Array.from({ length: n }, () => v);

  it('15 approvals show auto-ready while auto-apply stays off', () => {
    const t = run(many(15, true));
    expect(t).toMatchObject({ approvedRuleCount: 15, recentApprovals: 15, autoApplyEnabled: false });
    expect(isAutoReady(t)).toBe(true);
  });

  it('16 approvals then 4 rejections turn it on at the fourth rejection; a fifth drops one approval and turns it off', () => {
    let t = run(many(16, true));
    const flags: boolean[] = [];
    for (let i = 0; i < 4; i++) {
      t = recordRuleDecision(t, false);
      flags.push(t.autoApplyEnabled);
    }
    expect(flags).toEqual([false, false, false, true]);
    t = recordRuleDecision(t, false);
    expect(t).toMatchObject({ recentApprovals: 15, recentRejections: 5, autoApplyEnabled: false, rejectedRuleCount: 5 });
  });

  it.each([
    [14, 0, 20, 0, false],
    [15, 0, 19, 0, false],
    [15, 9, 16, 4, true],
    [15, 9, 15, 5, false],
  ])('computeAutoApply(%d, %d, %d, %d) is %s', (a, r, ra, rr, on) => expect(computeAutoApply(a, r, ra, rr)).toBe(on));
});

let hub: FakeHub;
let page: Page;
beforeEach(async () => {
  vi.useFakeTimers({ now: new Date('2026-05-10T12:00:00Z') });
  hub = new FakeHub();
  const server = new FakeDesktopStore();
  server.mode = 'down';
  page = openPage(hub, 'main', server);
  await page.hydrated();
});
afterEach(() => vi.useRealTimers());

const ctx = () => page.state().context;
const rule = (over: Partial<InboxRule>): InboxRule => ({
  id: 'r1',
  type: 'app_regex',
  pattern: 'spam',
  confidence: 0.9,
  hitCount: 0,
  createdAt: new Date(),
  createdBy: 'ai',
  status: 'pending',
  enabled: false,
  ...over,
});
const rec = (over: Partial<InboxRecommendation>): InboxRecommendation => ({
  id: 'rec1',
  entryId: 'e1',
  action: 'approve',
  reasoning: 'fits',
  confidence: 0.9,
  createdAt: new Date(),
  status: 'pending',
  ...over,
});
function seed(recipe: (s: ReturnType<typeof page.state>) => void) {
  page.store.setState(recipe);
}

describe('rules', () => {
  it('an invalid pattern is refused with a log line and stays pending', () => {
    seed((s) => void (s.context.aiInbox.rules = [rule({ pattern: '(' })]));
    ctx().approveAIBlacklistRule('r1');
    expect(ctx().aiInbox.rules[0]!.status).toBe('pending');
    expect(ctx().aiInbox.decisionLog[0]).toMatchObject({ kind: 'rule_rejected', message: 'Rule failed validation and cannot be approved: (', metadata: { ruleId: 'r1' } });
  });

  it('approve, toggle, reject and add without duplicates', () => {
    seed((s) => void (s.context.aiInbox.rules = [rule({})]));
    ctx().approveAIBlacklistRule('r1');
    expect(ctx().aiInbox.rules[0]).toMatchObject({ status: 'active', enabled: true });
    expect(ctx().aiInbox.trust.approvedRuleCount).toBe(1);
    ctx().toggleAIBlacklistRule('r1', false);
    expect(ctx().aiInbox.rules[0]!.enabled).toBe(false);
    ctx().addAIBlacklistRule({ type: 'combo', appPattern: 'mail', contentPattern: 'unsubscribe', enabled: true });
    ctx().addAIBlacklistRule({ type: 'combo', appPattern: 'mail', contentPattern: 'unsubscribe', enabled: true });
    ctx().addAIBlacklistRule({ type: 'combo', appPattern: 'mail' });
    expect(ctx().aiInbox.rules.map((r) => r.type)).toEqual(['combo', 'app_regex']);
    ctx().rejectAIBlacklistRule('r1');
    expect(ctx().aiInbox.rules[1]).toMatchObject({ status: 'rejected', enabled: false });
    ctx().toggleAIBlacklistRule('r1', true);
    expect(ctx().aiInbox.rules[1]!.enabled).toBe(false);
  });
});

describe('recommendations', () => {
  const entry = normalizeEntry({ id: 'e1', content: 'noise text', timestamp: new Date(), sourceWindow: { app_name: 'Chat', window_title: 'General' } });

  it('a reject without a reason deletes the entry with no history line; a second approve does nothing', async () => {
    seed((s) => {
      s.context.entries = [entry];
      s.context.aiInbox.pendingRecommendations = [rec({ action: 'reject' })];
    });
    await ctx().approveAIInboxRecommendation('rec1');
    expect(ctx().entries).toEqual([]);
    expect(ctx().aiInbox.rejectionHistory).toEqual([]);
    const log = ctx().aiInbox.decisionLog.length;
    await ctx().approveAIInboxRecommendation('rec1');
    expect(ctx().aiInbox.decisionLog.length).toBe(log);
  });

  it('a reject with a reason keeps a history line', async () => {
    seed((s) => {
      s.context.entries = [entry];
      s.context.aiInbox.pendingRecommendations = [rec({ action: 'reject', rejectionReason: 'noise' })];
    });
    await ctx().approveAIInboxRecommendation('rec1');
    expect(ctx().aiInbox.rejectionHistory[0]).toMatchObject({ entryId: 'e1', appName: 'Chat', windowTitle: 'General', contentPreview: 'noise text', reason: 'noise' });
  });

  it('an approve into an AI-locked category changes only the status', async () => {
    seed((s) => {
      s.context.entries = [entry];
      s.context.categories = [normalizeCategory({ id: 'locked', name: 'L', aiLocked: true })];
      s.context.aiInbox.pendingRecommendations = [rec({ suggestedCategoryId: 'locked' })];
    });
    await ctx().approveAIInboxRecommendation('rec1');
    expect(ctx().aiInbox.pendingRecommendations[0]!.status).toBe('approved');
    expect(ctx().entries[0]!.categoryIds).toEqual([]);
  });
});

describe('expiry and copies', () => {
  it('a queued entry captured 8 days ago goes, and its tokens with it', () => {
    const day = 24 * 60 * 60 * 1000;
    seed((s) => {
      s.context.entries = [
        normalizeEntry({ id: 'old', content: 'x'.repeat(40), timestamp: new Date(Date.now() - 8 * day) }),
        normalizeEntry({ id: 'new', content: 'abcdefghi', timestamp: new Date(Date.now() - day) }),
        normalizeEntry({ id: 'counted', content: 'zz', tokenCount: 7, timestamp: new Date() }),
      ];
      s.context.aiInbox.queueEntryIds = ['old', 'new', 'counted', 'missing'];
    });
    ctx().cleanupAIInboxExpired();
    expect(ctx().aiInbox.queueEntryIds).toEqual(['new', 'counted']);
    expect(ctx().aiInbox.estimatedQueuedTokens).toBe(3 + 7);
  });

  it('a received copy is read back with dates and defaults', () => {
    const inbox = normalizeAIInbox(JSON.parse(JSON.stringify({ mode: 'auto', rules: [{ id: 'r', createdAt: '2026-01-01T00:00:00Z', hitCount: 'x' }], trust: { approvedRuleCount: 3 }, decisionLog: 'bad' })));
    expect(inbox.mode).toBe('auto');
    expect(inbox.rules[0]!.createdAt).toBeInstanceOf(Date);
    expect(inbox.rules[0]!.hitCount).toBe(0);
    expect(inbox.trust).toMatchObject({ approvedRuleCount: 3, recentWindow: 20 });
    expect(inbox.decisionLog).toEqual([]);
    expect(normalizeAIInbox(null).mode).toBe('suggest');
  });
});
