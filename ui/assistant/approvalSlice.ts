// The `tarvex` slice: the user's decisions on suggestions the assistant made, kept across restarts for 30 days.
import type { SliceCreator } from '../shell/store/storeTypes';

/** Decisions older than this are dropped when a reply is shown. */
export const APPROVAL_KEEP_MS = 720 * 60 * 60 * 1000;

export interface ApprovalState {
  suggestionId: string;
  type: string;
  status: 'approved' | 'rejected' | string;
  itemName: string;
  /** Milliseconds since the epoch. */
  createdAt: number;
}

export interface ApprovalSlice {
  approvalStates: ApprovalState[];
  /** At most one decision per suggestion: a new one replaces the old. */
  setApprovalState(suggestionId: string, type: string, status: string, itemName: string): void;
  cleanupOldApprovalStates(now?: number): void;
}

export const createApprovalSlice: SliceCreator<ApprovalSlice> = (set) => ({
  approvalStates: [],
  setApprovalState: (suggestionId, type, status, itemName) =>
    set((t) => {
      t.approvalStates = [...t.approvalStates.filter((s) => s.suggestionId !== suggestionId), { suggestionId, type, status, itemName, createdAt: Date.now() }];
    }),
  cleanupOldApprovalStates: (now = Date.now()) =>
    set((t) => {
      const kept = t.approvalStates.filter((s) => typeof s.createdAt === 'number' && now - s.createdAt <= APPROVAL_KEEP_MS);
      if (kept.length !== t.approvalStates.length) t.approvalStates = kept;
    }),
});
