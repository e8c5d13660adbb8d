// The curation inbox's state and its pure rules: defaults, normalising a received copy, rule checks and trust arithmetic.
import { isRecord, toDate } from './contextModel';

export type InboxMode = 'manual' | 'suggest' | 'auto';

export interface InboxRecommendation {
  id: string;
  entryId: string;
  action: 'approve' | 'reject' | 'group' | 'blacklist_similar' | 'suggest_category' | 'suggest_new_category' | string;
  reasoning: string;
  confidence: number;
  createdAt: Date;
  status: 'pending' | 'approved' | 'rejected';
  suggestedCategoryId?: string;
  suggestedCategoryName?: string;
  rejectionReason?: string;
  groupData?: {
    sourceIds: string[];
    consolidatedEntry: { content: string; sourceWindow: unknown; notes?: string; categoryIds?: string[] };
  };
  groupKey?: string;
  relatedEntryIds?: string[];
  suggestedRuleId?: string;
}

export interface InboxRule {
  id: string;
  type: 'app_regex' | 'content_regex' | 'combo' | string;
  pattern: string;
  appPattern?: string;
  contentPattern?: string;
  confidence: number;
  hitCount: number;
  createdAt: Date;
  lastHit?: Date;
  sample?: string;
  createdBy: 'ai' | 'user';
  status: 'pending' | 'active' | 'rejected';
  enabled: boolean;
}

export interface InboxDecision {
  id: string;
  timestamp: Date;
  kind:
    | 'entry_blocked'
    | 'curation_run'
    | 'rule_suggested'
    | 'rule_approved'
    | 'rule_rejected'
    | 'recommendation_approved'
    | 'recommendation_rejected';
  message: string;
  metadata?: Record<string, string | number | boolean>;
}

export interface InboxTrust {
  approvedRuleCount: number;
  rejectedRuleCount: number;
  recentWindow: number;
  recentApprovals: number;
  recentRejections: number;
  autoApplyEnabled: boolean;
}

export interface InboxRejection {
  id: string;
  entryId: string;
  appName: string;
  windowTitle: string;
  contentPreview: string;
  reason: string;
  rejectedAt: Date;
}

export interface AIInboxState {
  mode: InboxMode;
  queueEntryIds: string[];
  pendingRecommendations: InboxRecommendation[];
  rules: InboxRule[];
  decisionLog: InboxDecision[];
  estimatedQueuedTokens: number;
  autoRunTokenThreshold: number;
  retainDays: number;
  lastAutoRunAt?: Date;
  trust: InboxTrust;
  rejectionHistory: InboxRejection[];
  rejectionHistoryRetainDays: number;
}

export const DECISION_LOG_MAX = 600;
export const REJECTION_HISTORY_MAX = 500;
export const RECENT_WINDOW = 20;
export const AUTO_MIN_APPROVED = 15;
export const AUTO_MIN_AGREEMENT = 0.8;

export function defaultTrust(): InboxTrust {
  return {
    approvedRuleCount: 0,
    rejectedRuleCount: 0,
    recentWindow: RECENT_WINDOW,
    recentApprovals: 0,
    recentRejections: 0,
    autoApplyEnabled: false,
  };
}

export function defaultAIInbox(_now: Date = new Date()): AIInboxState {
  return {
    mode: 'suggest',
    queueEntryIds: [],
    pendingRecommendations: [],
    rules: [],
    decisionLog: [],
    estimatedQueuedTokens: 0,
    autoRunTokenThreshold: 30_000,
    retainDays: 7,
    trust: defaultTrust(),
    rejectionHistory: [],
    rejectionHistoryRetainDays: 30,
  };
}

const listOf = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isRecord) : []);

/** A copy received from another window, read back into the state's types. */
export function normalizeAIInbox(payload: unknown, now: () => Date = () => new Date()): AIInboxState {
  const base = defaultAIInbox(now());
  if (!isRecord(payload)) return base;
  const p = payload;
  const out: AIInboxState = {
    ...base,
    ...(p as Partial<AIInboxState>),
    queueEntryIds: Array.isArray(p.queueEntryIds) ? p.queueEntryIds.filter((x): x is string => typeof x === 'string') : [],
    pendingRecommendations: listOf(p.pendingRecommendations).map(
      (r) => ({ ...r, createdAt: toDate(r.createdAt, now) }) as unknown as InboxRecommendation,
    ),
    rules: listOf(p.rules).map((r) => {
      const rule = {
        ...r,
        createdAt: toDate(r.createdAt, now),
        hitCount: typeof r.hitCount === 'number' ? r.hitCount : 0,
        enabled: r.enabled === true,
      } as unknown as InboxRule;
      if (r.lastHit !== undefined && r.lastHit !== null) rule.lastHit = toDate(r.lastHit, now);
      else delete rule.lastHit;
      return rule;
    }),
    decisionLog: listOf(p.decisionLog).map((d) => ({ ...d, timestamp: toDate(d.timestamp, now) }) as unknown as InboxDecision),
    rejectionHistory: listOf(p.rejectionHistory).map((d) => ({ ...d, rejectedAt: toDate(d.rejectedAt, now) }) as unknown as InboxRejection),
    rejectionHistoryRetainDays: typeof p.rejectionHistoryRetainDays === 'number' ? p.rejectionHistoryRetainDays : 30,
    trust: { ...defaultTrust(), ...(isRecord(p.trust) ? (p.trust as Partial<InboxTrust>) : {}) },
  };
  if (p.lastAutoRunAt !== undefined && p.lastAutoRunAt !== null) out.lastAutoRunAt = toDate(p.lastAutoRunAt, now);
  else delete out.lastAutoRunAt;
  return out;
}

function compiles(pattern: unknown): boolean {
  if (typeof pattern !== 'string' || pattern === '') return false;
  try {
    new RegExp(pattern, 'i');
    return true;
  } catch {
    return false;
  }
}

export function isValidInboxRule(rule: Partial<InboxRule>): boolean {
  switch (rule.type) {
    case 'app_regex':
    case 'content_regex':
      return compiles(rule.pattern);
    case 'combo':
      return compiles(rule.appPattern) && compiles(rule.contentPattern);
    default:
      return false;
  }
}

export function computeAutoApply(approved: number, _rejected: number, recentApprovals: number, recentRejections: number): boolean {
  const recent = recentApprovals + recentRejections;
  if (approved < AUTO_MIN_APPROVED || recent < RECENT_WINDOW) return false;
  return recentApprovals / recent >= AUTO_MIN_AGREEMENT;
}

/** The agreement the panel shows: recent approvals over recent decisions, 0 without any. */
export function agreementOf(trust: InboxTrust): number {
  const recent = trust.recentApprovals + trust.recentRejections;
  return recent === 0 ? 0 : trust.recentApprovals / recent;
}

export function isAutoReady(trust: InboxTrust): boolean {
  return trust.autoApplyEnabled || (trust.approvedRuleCount >= AUTO_MIN_APPROVED && agreementOf(trust) >= AUTO_MIN_AGREEMENT);
}

/** Trust after the user approved (`approve`) or rejected a suggested rule. */
export function recordRuleDecision(trust: InboxTrust, approve: boolean): InboxTrust {
  const t = { ...trust };
  const full = t.recentApprovals + t.recentRejections >= RECENT_WINDOW;
  if (approve) {
    t.approvedRuleCount += 1;
    if (full && t.recentRejections > 0) t.recentRejections -= 1;
    t.recentApprovals = Math.min(RECENT_WINDOW, t.recentApprovals + 1);
  } else {
    t.rejectedRuleCount += 1;
    if (full && t.recentApprovals > 0) t.recentApprovals -= 1;
    t.recentRejections = Math.min(RECENT_WINDOW, t.recentRejections + 1);
  }
  t.autoApplyEnabled = computeAutoApply(t.approvedRuleCount, t.rejectedRuleCount, t.recentApprovals, t.recentRejections);
  return t;
}

/** Tokens of a queued entry: the server's count when it has one, else a quarter of the characters. */
export function estimateEntryTokens(entry: { tokenCount?: number; content?: string }): number {
  if (typeof entry.tokenCount === 'number' && entry.tokenCount > 0) return entry.tokenCount;
  return Math.ceil((entry.content?.length ?? 0) / 4);
}

export function sameRule(a: Partial<InboxRule>, b: Partial<InboxRule>): boolean {
  return (
    a.type === b.type &&
    (a.pattern ?? '') === (b.pattern ?? '') &&
    (a.appPattern ?? '') === (b.appPattern ?? '') &&
    (a.contentPattern ?? '') === (b.contentPattern ?? '')
  );
}
