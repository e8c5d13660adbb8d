// The `quickActions` slice: the user's reusable AI commands, kept across restarts and alike in every window. Changes
// the assistant asks for wait here until the user approves them.
import type { SliceCreator } from '../shell/store/storeTypes';

export const QUICK_ACTIONS_UPDATED = 'quickactions_updated';

export interface QuickAction {
  id: string;
  title: string;
  content: string;
  active: boolean;
  createdAt: Date;
  updatedAt: Date;
  [k: string]: unknown;
}

export type QuickActionFields = Partial<Omit<QuickAction, 'id' | 'createdAt' | 'updatedAt'>> & { title: string; content: string };
export type QuickActionChanges = Partial<Omit<QuickAction, 'id' | 'createdAt'>>;

/** A change the assistant proposed: a new quick action (no `quickActionId`) or an edit of one. */
export interface QuickActionChangeRequest {
  /** Also the suggestion id its decision is recorded under. */
  id: string;
  quickActionId?: string;
  changes: QuickActionChanges;
  /** The title the user is shown: the new one, else the current one. */
  itemName: string;
  requestedAt: number;
}

export interface QuickActionsSlice {
  quickActions: QuickAction[];
  /** Appends a quick action (always active, with a new id and both times now), tells every window, returns it. */
  addQuickAction(fields: QuickActionFields): Promise<QuickAction | null>;
  updateQuickAction(id: string, changes: QuickActionChanges): void;
  deleteQuickAction(id: string): void;
  /** Changes the assistant proposed, waiting for the user; not kept across restarts. */
  pendingQuickActionChanges: QuickActionChangeRequest[];
  /** Records the assistant's change for the user to decide on; nothing changes until `approveQuickActionChange`. */
  requestQuickActionChange(change: { quickActionId?: string; changes: QuickActionChanges }): QuickActionChangeRequest;
  /** Applies a pending change and records the approval; null when the request or its quick action is gone. */
  approveQuickActionChange(requestId: string): Promise<QuickAction | null>;
  rejectQuickActionChange(requestId: string): void;
}

const timeOf = (v: unknown): Date => {
  const d = v instanceof Date ? v : new Date(typeof v === 'string' || typeof v === 'number' ? v : Date.now());
  return Number.isNaN(d.getTime()) ? new Date() : d;
};

/** A list as it arrives from another window: times travel as texts. */
function receivedList(value: unknown): QuickAction[] | null {
  if (!Array.isArray(value)) return null;
  const out: QuickAction[] = [];
  for (const item of value) {
    if (!item || typeof item !== 'object') return null;
    const q = item as Record<string, unknown>;
    if (typeof q.id !== 'string' || typeof q.title !== 'string' || typeof q.content !== 'string') return null;
    out.push({ ...q, id: q.id, title: q.title, content: q.content, active: q.active !== false, createdAt: timeOf(q.createdAt), updatedAt: timeOf(q.updatedAt) });
  }
  return out;
}

const uuid = () => globalThis.crypto.randomUUID();

/** Which of two lists is the later change: the higher revision, ties going to the higher origin. */
const isLater = (a: { revision: number; origin: string }, b: { revision: number; origin: string }) =>
  a.revision > b.revision || (a.revision === b.revision && a.origin > b.origin);

export const createQuickActionsSlice: SliceCreator<QuickActionsSlice> = (set, read, ctx) => {
  // Each list sent is stamped, so a window keeps the latest change whatever order the lists come back in: two sends
  // travel on connections of their own, and the sender hears its own ones too.
  const origin = uuid();
  let current = { revision: 0, origin: '' };
  const broadcast = () => {
    current = { revision: Math.max(Date.now(), current.revision + 1), origin };
    try {
      void ctx.bus
        .emitCrossWindow(QUICK_ACTIONS_UPDATED, { quickActions: read().quickActions.quickActions, ...current })
        .catch(() => undefined);
    } catch {
      // The other windows keep their list until the next change.
    }
  };
  try {
    ctx.bus.on(QUICK_ACTIONS_UPDATED, (payload: { quickActions?: unknown; revision?: unknown; origin?: unknown }) => {
      const list = receivedList(payload?.quickActions);
      if (!list || typeof payload.revision !== 'number' || typeof payload.origin !== 'string') return;
      const stamp = { revision: payload.revision, origin: payload.origin };
      if (!isLater(stamp, current)) return;
      current = stamp;
      if (JSON.stringify(list) === JSON.stringify(read().quickActions.quickActions)) return;
      set((q) => {
        q.quickActions = list;
      });
    });
  } catch {
    // Without a bus the window keeps its own list.
  }

  const add = (fields: QuickActionFields): QuickAction => {
    const at = new Date();
    const action: QuickAction = { ...fields, id: uuid(), title: fields.title, content: fields.content, active: true, createdAt: at, updatedAt: at };
    set((q) => {
      q.quickActions.push(action);
    });
    broadcast();
    return action;
  };
  const update = (id: string, changes: QuickActionChanges): boolean => {
    if (!read().quickActions.quickActions.some((a) => a.id === id)) return false;
    set((q) => {
      const i = q.quickActions.findIndex((a) => a.id === id);
      const before = q.quickActions[i];
      if (before) q.quickActions[i] = { ...before, ...changes, id, title: typeof changes.title === 'string' ? changes.title : before.title, content: typeof changes.content === 'string' ? changes.content : before.content, createdAt: before.createdAt, updatedAt: new Date() };
    });
    broadcast();
    return true;
  };
  const takeRequest = (requestId: string): QuickActionChangeRequest | null => {
    const request = read().quickActions.pendingQuickActionChanges.find((r) => r.id === requestId) ?? null;
    if (request)
      set((q) => {
        q.pendingQuickActionChanges = q.pendingQuickActionChanges.filter((r) => r.id !== requestId);
      });
    return request;
  };

  return {
    quickActions: [],
    addQuickAction: async (fields) => add(fields),
    updateQuickAction: (id, changes) => void update(id, changes),
    deleteQuickAction: (id) => {
      set((q) => {
        q.quickActions = q.quickActions.filter((a) => a.id !== id);
      });
      broadcast();
    },
    pendingQuickActionChanges: [],
    requestQuickActionChange: ({ quickActionId, changes }) => {
      const existing = quickActionId ? read().quickActions.quickActions.find((a) => a.id === quickActionId) : undefined;
      const request: QuickActionChangeRequest = {
        id: uuid(),
        ...(quickActionId ? { quickActionId } : {}),
        changes: { ...changes },
        itemName: (typeof changes.title === 'string' && changes.title) || existing?.title || 'Unknown',
        requestedAt: Date.now(),
      };
      set((q) => {
        q.pendingQuickActionChanges.push(request);
      });
      return request;
    },
    approveQuickActionChange: async (requestId) => {
      const request = takeRequest(requestId);
      if (!request) return null;
      let result: QuickAction | null = null;
      if (request.quickActionId) {
        if (update(request.quickActionId, request.changes)) result = read().quickActions.quickActions.find((a) => a.id === request.quickActionId) ?? null;
      } else if (typeof request.changes.title === 'string' && typeof request.changes.content === 'string') {
        result = add({ ...request.changes, title: request.changes.title, content: request.changes.content });
      }
      if (result) read().tarvex.setApprovalState(request.id, 'quick_action', 'approved', result.title);
      return result;
    },
    rejectQuickActionChange: (requestId) => {
      const request = takeRequest(requestId);
      if (request) read().tarvex.setApprovalState(request.id, 'quick_action', 'rejected', request.itemName);
    },
  };
};
