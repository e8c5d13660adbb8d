// The page's one agent service, over the page's store: the action road, the chat road and the panel's clear action use it.
import { unifiedStore } from '../shell/store/unifiedStore';
import { AgentService } from './agentService';

export const agentService = new AgentService({ read: () => unifiedStore.getState() });
