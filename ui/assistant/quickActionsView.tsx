// The Actions view as the application window draws it: the page's own store.
import { unifiedStore } from '../shell/store/unifiedStore';
import { QuickActionsPage } from './quickActionsPage';

export function QuickActionsView() {
  return <QuickActionsPage store={unifiedStore} />;
}
