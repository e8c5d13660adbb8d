// The `tarvex` slice's place in the store: approval states of the assistant's suggestions, kept across restarts.
import type { SliceCreator } from '../shell/store/storeTypes';

export interface ApprovalState {
  suggestionId: string;
  type: string;
  status: string;
  itemName: string;
  /** Milliseconds since the epoch. */
  createdAt: number;
}

export interface ApprovalSlice {
  approvalStates: ApprovalState[];
}

export const createApprovalSlice: SliceCreator<ApprovalSlice> = () => ({
  approvalStates: [],
});
