// The main window's chat as the panel calls it: a failed turn's toast lasts until a later turn of the chat starts.
import { beforeEach, expect, test, vi } from 'vitest';
import type { AgentStreamChunk } from './agentClient';

const script: Array<() => AsyncGenerator<AgentStreamChunk>> = [];
vi.mock('./pageAgent', () => ({ agentService: { processChat: () => script.shift()!() } }));
vi.mock('../shell/bridge/bridge', async (original) => ({ ...(await original<typeof import('../shell/bridge/bridge')>()), currentWindowLabel: () => 'main' }));

const { sendChatMessage, retryChatTurn, chatInputError } = await import('./pageChat');
const { unifiedStore } = await import('../shell/store/unifiedStore');

async function* failing(): AsyncGenerator<AgentStreamChunk> {
  yield { id: 'r', text: '', isComplete: true, error: 'the provider refused the key' };
}
async function* answering(): AsyncGenerator<AgentStreamChunk> {
  yield { id: 'r', text: 'Back again', isComplete: true };
}

beforeEach(() => unifiedStore.getState().chat.clearMessages());

test('a failed turn shows its toast once; the retry takes it away as it starts and it stays away when the retry answers', async () => {
  const shown: string[] = [];
  const hidden: string[] = [];
  const show = (text: string) => (shown.push(text), () => void hidden.push(text));

  script.push(failing);
  await sendChatMessage('hello', show);
  expect(shown).toHaveLength(1);
  expect(hidden).toEqual([]);
  const reply = unifiedStore.getState().chat.messages.find((m) => m.role === 'assistant' && m.metadata?.isError === true)!;

  script.push(answering);
  await retryChatTurn(reply.id);
  expect(hidden).toEqual(shown);
  expect(shown).toHaveLength(1);
  expect(chatInputError.getState().text).toBeNull();
  expect(unifiedStore.getState().chat.messages.filter((m) => m.role === 'assistant' && !m.metadata?.isHidden).map((m) => m.content)).toEqual(['Back again']);

  // A new send takes a standing failure away the same way.
  script.push(failing, answering);
  await sendChatMessage('again', show);
  await sendChatMessage('and again', show);
  expect(shown).toHaveLength(2);
  expect(hidden).toHaveLength(2);
});
