// The chat transcript over a real chat slice: visibility and clearing, streaming replies and their interruption,
// action turns, suggestions, compressed turns and the context label.
import { describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useFakeWindows } from '../shell/testing/fixture';
import { InLocale } from './testing/inLocale';
import { SurfacesEnvProvider, type SurfaceServices, type SurfacesEnv } from './surfacesEnv';
import { ChatTranscript, pendingCountText, transcriptServices, type Suggestion } from './chatTranscript';
import { streamingUpdates } from '../assistant/chatSender';
import type { ChatMessage } from '../context/chatSlice';
import { OpenUiView } from './generativeUi';

const fake = useFakeWindows({ serverMode: 'down', teardown: cleanup });

async function transcript(locale = 'en') {
  const page = await fake.open('main');
  const calls: string[] = [];
  const env: SurfacesEnv = {
    store: page.store,
    bridge: page.win.bridge,
    bus: page.bus,
    label: 'main',
    window: { setIgnoreCursorEvents: async () => undefined, startDragging: async () => undefined, setFocus: async () => undefined },
    screen: null,
    services: { writeClipboardText: async (t: string) => void calls.push(`copy:${t}`) } as unknown as SurfaceServices,
  };
  let clears = 0;
  const onClearMemory = async () => {
    clears++;
    page.state().chat.clearMessages();
  };
  render(
    <InLocale locale={locale}>
      <SurfacesEnvProvider env={env}>
        <ChatTranscript onClearMemory={onClearMemory} onSendChatText={(t) => void calls.push(`send:${t}`)} />
      </SurfacesEnvProvider>
    </InLocale>,
  );
  const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(20)));
  await settle();
  return { page, calls, clears: () => clears, settle, chat: () => page.state().chat };
}

const messagesOf = (t: { chat: () => { messages: ChatMessage[] } }) => t.chat().messages;

describe('visible messages and clearing', () => {
  it('all-hidden messages show the empty state and run clear-memory once; a starter prompt fills the input', async () => {
    const t = await transcript();
    await act(async () => {
      t.chat().addUserMessage('header', { isHidden: true });
      t.chat().addMessage({ role: 'tool', content: 'tool output' });
    });
    await t.settle();
    expect(screen.getByTestId('chat-empty')).toBeTruthy();
    expect(screen.queryByText('tool output')).toBeNull();
    expect(t.clears()).toBe(1);
    fireEvent.click(screen.getByText("What's on my plate?"));
    expect(t.chat().inputText).toBe("What's on my plate today?");
    expect(t.clears()).toBe(1);
  });

  it('deleting the only visible message clears the memory instead; with others it deletes that one', async () => {
    const t = await transcript();
    await act(async () => {
      t.chat().addUserMessage('first');
      t.chat().addAssistantMessage('second');
    });
    await t.settle();
    fireEvent.click(within(screen.getAllByTestId('assistant-message')[0]!).getByLabelText('Delete message'));
    await t.settle();
    expect(messagesOf(t).map((m) => m.content)).toEqual(['first']);
    fireEvent.click(screen.getByLabelText('Delete message'));
    await t.settle();
    expect(t.clears()).toBe(1);
    expect(messagesOf(t)).toEqual([]);
  });
});

describe('streaming replies', () => {
  it('follows the hub while streaming and shows the stored text once complete', async () => {
    const t = await transcript();
    let id = '';
    await act(async () => {
      t.page.state().app.registerActiveAIRequest('chat', () => undefined);
      t.chat().addUserMessage('hi');
      id = t.chat().addStreamingPlaceholder();
    });
    await t.settle();
    expect(screen.getByTestId('typing')).toBeTruthy();
    await act(async () => streamingUpdates().emit(id, 'Hel', false));
    expect(screen.getByTestId('assistant-message').textContent).toContain('Hel');
    await act(async () => streamingUpdates().emit(id, 'Hello **there**', false));
    expect(screen.getByTestId('assistant-message').querySelector('strong')?.textContent).toBe('there');
    await act(async () => t.chat().completeStreamingMessage(id, 'Hello **there**, done'));
    await t.settle();
    await act(async () => streamingUpdates().emit(id, 'ignored after completion', false));
    expect(screen.getByTestId('assistant-message').textContent).toContain('Hello there, done');
    await act(async () => t.page.state().app.clearActiveAIRequest());
    await t.settle();
  });

  it('a new turn draws only itself: the finished turns are not drawn again as it starts, streams and ends', async () => {
    const t = await transcript();
    await act(async () => {
      for (const q of ['one', 'two']) {
        t.chat().addUserMessage(q);
        t.chat().addAssistantMessage(`answer to ${q}`);
      }
    });
    await t.settle();
    const old = new Set(messagesOf(t).map((m) => m.timestamp));
    // Each message's clock is drawn with its own time stamp: a clock drawn for an old one is that turn drawn again.
    const clocks = vi.spyOn(Date.prototype, 'toLocaleTimeString');
    let id = '';
    await act(async () => {
      t.page.state().app.registerActiveAIRequest('chat', () => undefined);
      t.chat().addUserMessage('three');
      id = t.chat().addStreamingPlaceholder();
    });
    await act(async () => streamingUpdates().emit(id, 'Thr', false));
    await act(async () => streamingUpdates().emit(id, 'Three it is', false));
    await act(async () => t.chat().completeStreamingMessage(id, 'Three it is'));
    await act(async () => t.page.state().app.clearActiveAIRequest());
    await t.settle();
    const drawn = clocks.mock.contexts;
    clocks.mockRestore();
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.filter((d) => old.has(d as Date))).toEqual([]);
    expect(screen.getAllByTestId('assistant-message').map((m) => m.textContent)).toEqual([expect.stringContaining('answer to one'), expect.stringContaining('answer to two'), expect.stringContaining('Three it is')]);
  });

  it.each([
    ['no text and no steps: deleted', '', undefined, null],
    ['"Hel": kept as "Hel", stopped', 'Hel', undefined, 'Hel'],
    ['tool steps only: "Stopped" with its steps', '', { steps: [{ id: 'c1', toolName: 'search_knowledge', label: 'Searched knowledge', status: 'completed' }], startedAt: 0 }, 'Stopped'],
  ])('an interrupted reply with %s', async (_name, said, activity, stored) => {
    const t = await transcript();
    let id = '';
    await act(async () => {
      t.page.state().app.registerActiveAIRequest('chat', () => undefined);
      t.chat().addUserMessage('question');
      id = t.chat().addStreamingPlaceholder();
    });
    await t.settle();
    if (said) await act(async () => streamingUpdates().emit(id, said, false));
    if (activity) await act(async () => streamingUpdates().emitActivity(id, activity as never));
    await act(async () => t.page.state().app.clearActiveAIRequest());
    await t.settle();
    const reply = messagesOf(t).find((m) => m.id === id);
    if (stored === null) expect(reply).toBeUndefined();
    else {
      expect(reply).toMatchObject({ content: stored, metadata: { isStreaming: false, isAborted: true } });
      expect(Boolean(reply?.metadata?.activity)).toBe(Boolean(activity));
      expect(screen.getByTestId('stopped-tag').textContent).toBe('stopped');
    }
  });
});

describe('turns as stored', () => {
  it('an action turn in the quoted form shows the selection toggle and the command alone', async () => {
    const t = await transcript();
    await act(async () => void t.chat().addUserMessage('Selected text: "the quick brown fox jumps over the lazy dog again"\r\n\r\nCommand:  make it formal ', { source: 'action' }));
    await t.settle();
    const turn = screen.getByTestId('user-message');
    const toggle = within(turn).getByText(/^Selected: the quick brown fox jumps over the lazy \.\.\.$/);
    expect(turn.querySelector('[data-testid="markdown"]')?.textContent).toBe('make it formal');
    fireEvent.click(toggle);
    expect(turn.querySelector('pre')?.textContent).toBe('the quick brown fox jumps over the lazy dog again');
    expect(turn.textContent).toContain('Generic Action');
  });

  it('a reply whose fence word is in capitals is a generative block; with more after the word it is Markdown', async () => {
    const t = await transcript();
    await act(async () => {
      t.chat().addAssistantMessage('Here:\n```OPENUI-LANG  \ncard { title: "x" }\n```');
      t.chat().addAssistantMessage('```openui-lang extra\ncard\n```');
    });
    await t.settle();
    const [gen, plain] = screen.getAllByTestId('assistant-message');
    expect(gen!.querySelector('[data-openui-message] pre')?.textContent).toContain('card { title: "x" }');
    expect(plain!.querySelector('[data-openui-message]')).toBeNull();
  });

  it('a generative reply is drawn: its form keeps its state in the message, submits with its values, links open only on the web', async () => {
    const t = await transcript();
    const block = {
      type: 'card',
      title: 'Plan',
      children: [
        { type: 'list', items: ['one', { title: 'two', description: 'second' }] },
        { type: 'form', id: 'f', fields: [{ name: 'title', label: 'Title', kind: 'text' }], submit: { label: 'Create task', action: { type: 'continue', message: 'Create it', context: 'card' } } },
        { type: 'buttons', items: [{ label: 'Web', action: { type: 'open_url', url: 'https://example.com/x' } }, { label: 'File', action: { type: 'open_url', url: 'file:///etc/passwd' } }] },
        { type: 'followups', items: ['Next?'] },
      ],
    };
    await act(async () => {
      t.chat().addAssistantMessage(`Sure.\n\n\`\`\`openui-lang\n${JSON.stringify(block)}\n\`\`\``);
    });
    await t.settle();
    const view = screen.getByTestId('assistant-message').querySelector('[data-openui-message]') as HTMLElement;
    expect(within(view).getByText('Plan')).toBeTruthy();
    expect(within(view).getByText('two — second')).toBeTruthy();
    fireEvent.change(within(view).getByLabelText('Title'), { target: { value: 'Book flights' } });
    await t.settle();
    expect(t.chat().messages[0]!.metadata?.openuiState).toEqual({ forms: { f: { title: 'Book flights' } }, tabs: {} });
    fireEvent.click(within(view).getByRole('button', { name: 'Create task' }));
    fireEvent.click(within(view).getByRole('button', { name: 'Next?' }));
    expect(t.calls.filter((c) => c.startsWith('send:'))).toEqual(['send:Create it\n\nContext: card\n\nForm data:\n{\n  "title": "Book flights"\n}', 'send:Next?']);
    fireEvent.click(within(view).getByRole('button', { name: 'Web' }));
    fireEvent.click(within(view).getByRole('button', { name: 'File' }));
    await t.settle();
    expect(fake.hub.invocations.filter((i) => i.cmd === 'plugin:opener|open_url').map((i) => i.args)).toEqual([{ url: 'https://example.com/x' }]);

    // Drawn again from the stored message, the form shows what was typed.
    cleanup();
    render(
      <InLocale locale="en">
        <OpenUiView response={String(t.chat().messages[0]!.content)} isStreaming={false} initialState={t.chat().messages[0]!.metadata?.openuiState} onStateUpdate={() => undefined} onAction={() => undefined} />
      </InLocale>,
    );
    await t.settle();
    expect((screen.getByLabelText('Title') as HTMLInputElement).value).toBe('Book flights');
  });

  it('counts pending suggestions and approves the rest through the chat road', async () => {
    const t = await transcript();
    const handed: Suggestion[][] = [];
    transcriptServices.approveSuggestions = async (list) => void handed.push(list);
    const suggestions: Suggestion[] = [
      { id: 's1', type: 'category', status: 'approved', data: { name: 'Work' } },
      { id: 's2', type: 'quick_action', status: 'pending', data: { title: 'Summarise' } },
      { id: 's3', type: 'context', status: 'pending', data: { categoryName: 'Work', content: 'x' } },
    ];
    expect(pendingCountText(suggestions)).toBe('2 suggestions');
    await act(async () => {
      t.chat().setTarvexMode(true);
      t.chat().addAssistantMessage('I can help.', { tarvexSuggestions: suggestions });
    });
    await t.settle();
    const box = screen.getByTestId('suggestions');
    expect(within(box).getByTestId('suggestion-count').textContent).toBe('2 suggestions');
    expect(within(box).getByText('Add to "Work"')).toBeTruthy();
    await act(async () => fireEvent.click(within(box).getByText('Approve All')));
    expect(handed.length).toBe(1);
    expect([...box.querySelectorAll('li')].map((li) => li.dataset.status)).toEqual(['approved', 'approved', 'approved']);
    expect(within(box).getByTestId('suggestion-count').textContent).toBe('0 suggestions');
  });

  it('a compressed turn folds its messages; the context label names what the last turn carried (pt-BR)', async () => {
    const t = await transcript('pt-BR');
    await act(async () => {
      t.page.store.setState((st) => ({
        context: { ...st.context, categories: [{ id: 'c1', name: 'Trabalho', windowRules: [], keywordRules: [] }] },
        config: { ...st.config, services: { ...(st.config.services as object), ai: { chatSettings: { useContextInChat: true } } } as never },
      }));
      t.chat().addUserMessage('old question', { turnId: 't1' });
      t.chat().addAssistantMessage('old answer', { turnId: 't1' });
      t.chat().markTurnCompressed('t1', { summary: 'Asked and answered.', tokens: 1234, toolCalls: 1, messages: 2 });
      t.chat().addUserMessage('new question', { contextIds: ['e1', 'e2'], categoryIds: ['c1'], fullContextCount: 0 });
    });
    await t.settle();
    const turn = screen.getByTestId('compressed-turn');
    expect(turn.textContent).toBe('Comprimido·1.2K tokens·1 ferramenta');
    expect(within(turn).queryByText('old answer')).toBeNull();
    fireEvent.click(within(turn).getByRole('button', { expanded: false }));
    expect(within(turn).getByText('Asked and answered.')).toBeTruthy();
    expect(within(turn).getByText('old answer')).toBeTruthy();
    const label = screen.getByTestId('context-label');
    expect(label.textContent).toBe('Contexto: Trabalho (2 fontes injetadas)');
    expect(label.className).toContain('text-sky-600');
  });
});

describe('keeping to the newest reply', () => {
  // jsdom lays nothing out: the sizes are set by hand, and the observer's report is given as the browser's would be.
  function laidOut(el: HTMLElement) {
    const size = { height: 1000, client: 400 };
    Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => size.height });
    Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => size.client });
    return size;
  }

  it('a reply that grows after its turn (its failure and Retry last) stays in view; scrolled up, the view stays put until a new turn', async () => {
    const reports: Array<() => void> = [];
    const Observer = vi.fn(function (this: unknown, report: () => void) {
      reports.push(report);
      return { observe: () => undefined, unobserve: () => undefined, disconnect: () => undefined };
    });
    vi.stubGlobal('ResizeObserver', Observer);
    try {
      const t = await transcript();
      let id = '';
      await act(async () => {
        t.chat().addUserMessage('question');
        id = t.chat().addStreamingPlaceholder();
      });
      await t.settle();
      const view = screen.getByTestId('chat-transcript');
      const size = laidOut(view);
      const grow = async (height: number) => {
        size.height = height;
        await act(async () => reports.forEach((r) => r()));
      };
      view.scrollTop = 600;
      fireEvent.scroll(view);
      await act(async () => t.chat().completeStreamingMessage(id, 'It failed', { isError: true, errorMessage: 'x', failureNotice: { title: 'It failed' } }));
      await grow(1105);
      expect(view.scrollTop).toBe(1105);

      // The user reads an older turn: the reply's growth leaves the view there.
      view.scrollTop = 300;
      fireEvent.scroll(view);
      await grow(1200);
      expect(view.scrollTop).toBe(300);

      // A new turn brings the view back to the end, and it keeps to it again.
      await act(async () => void t.chat().addUserMessage('again'));
      await grow(1300);
      expect(view.scrollTop).toBe(1300);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('the context label in the singular', () => {
  it.each([
    ['en', 'Context: 1 injected source'],
    ['pt-BR', 'Contexto: 1 fonte injetada'],
  ])('%s: one source the turn carried', async (locale, text) => {
    const t = await transcript(locale);
    await act(async () => {
      t.page.store.setState((st) => ({ config: { ...st.config, services: { ...(st.config.services as object), ai: { chatSettings: { useContextInChat: true } } } as never } }));
      t.chat().addUserMessage('question', { contextIds: ['e1'], fullContextCount: 0 });
    });
    await t.settle();
    expect(screen.getByTestId('context-label').textContent).toBe(text);
  });
});

describe('a failed reply', () => {
  const notice = { title: 'Acme AI did not accept the API key.', status: 'HTTP 401', detail: 'Incorrect API key provided.' };

  it('shows what failed, the status and the provider’s words, kept words marked as cut, and retries only the last reply', async () => {
    const t = await transcript();
    const retried: string[] = [];
    const original = transcriptServices.retryTurn;
    transcriptServices.retryTurn = async (id) => void retried.push(id);
    try {
      let older = '';
      let last = '';
      await act(async () => {
        t.chat().addUserMessage('first');
        older = t.chat().addAssistantMessage('The answer was', { isError: true, isCut: true, errorMessage: 'x', failureNotice: { title: 'The answer from Acme AI was cut off before it ended.' } }).id;
        t.chat().addUserMessage('second');
        last = t.chat().addAssistantMessage('Acme AI did not accept the API key. (HTTP 401 · Incorrect API key provided.)', { isError: true, errorMessage: 'x', failureNotice: notice }).id;
      });
      await t.settle();
      const failures = screen.getAllByTestId('run-failure');
      expect(failures).toHaveLength(2);
      expect(within(failures[0]!).getByTestId('cut-mark').textContent).toBe('Answer cut off');
      expect(screen.getByText('The answer was')).toBeTruthy();
      expect(within(failures[0]!).queryByRole('button', { name: 'Retry' })).toBeNull();
      expect(within(failures[1]!).getByTestId('run-failure-title').textContent).toBe(notice.title);
      expect(within(failures[1]!).getByTestId('run-failure-status').textContent).toBe('HTTP 401');
      expect(within(failures[1]!).getByTestId('run-failure-detail').textContent).toBe(notice.detail);
      // The error's own text is not drawn a second time as an answer.
      expect(screen.queryByText(/\(HTTP 401 · Incorrect API key provided\.\)/)).toBeNull();
      fireEvent.click(within(failures[1]!).getByRole('button', { name: 'Retry' }));
      await t.settle();
      expect(retried).toEqual([last]);
      expect(older).not.toBe(last);
    } finally {
      transcriptServices.retryTurn = original;
    }
  });

  it('reads in Portuguese', async () => {
    const t = await transcript('pt-BR');
    await act(async () => {
      t.chat().addUserMessage('oi');
      t.chat().addAssistantMessage('Parte', { isError: true, isCut: true, errorMessage: 'x', failureNotice: notice });
    });
    await t.settle();
    expect(screen.getByTestId('cut-mark').textContent).toBe('Resposta interrompida');
    expect(screen.getByRole('button', { name: 'Tentar de novo' })).toBeTruthy();
  });
});
