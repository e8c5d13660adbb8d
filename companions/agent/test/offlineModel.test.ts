// The offline model's reading of plain words, which the offline road of task requests rests on.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { offlineTaskRequest } from '../src/offlineModel.ts';

test('the offline model reads a task from plain words: title, day and hour in local time, or a list', async () => {
  const now = new Date(2030, 4, 1, 15, 0, 0);
  const local = (d: number, h: number, m = 0) => new Date(2030, 4, d, h, m, 0).getTime();
  const cases: Array<[string, unknown]> = [
    ['Create a task to review the budget tomorrow at 10 am', { action: 'create', title: 'Review the budget', due: local(2, 10) }],
    ['add a task: call Ana today at 4:30 pm', { action: 'create', title: 'Call Ana', due: local(1, 16, 30) }],
    ['Remind me to water the plants at 9', { action: 'create', title: 'Water the plants', due: local(2, 9) }],
    ['Crie uma tarefa para revisar o contrato amanhã às 14h', { action: 'create', title: 'Revisar o contrato', due: local(2, 14) }],
    ['New task buy milk', { action: 'create', title: 'Buy milk', due: undefined }],
    ['show my tasks', { action: 'list' }],
    ['O que tenho para fazer hoje?', { action: 'list' }],
    ['What tasks do you support?', null],
  ];
  for (const [text, want] of cases) {
    const got = offlineTaskRequest(text, now);
    const seen = got && got.action === 'create' ? { action: got.action, title: got.title, due: got.dueAt ? Date.parse(String(got.dueAt)) : undefined } : got;
    assert.deepEqual(seen, want, text);
  }
});

test('with generative replies allowed, a turn asking for a card gets an openui-lang block; its form submit makes a task', async () => {
  const { offlineTurn } = await import('../src/offlineModel.ts');
  const { OPENUI_INSTRUCTIONS } = await import('../src/agents.ts');
  const tools = [{ name: 'manage_task' }, { name: 'search_knowledge' }];
  const system = { role: 'system', content: `You are Tarvex.\n\n${OPENUI_INSTRUCTIONS}` };
  const card = offlineTurn([system, { role: 'user', content: 'Show me a card about my week' }], tools);
  assert.equal(card.kind, 'text');
  const block = /```openui-lang\n(.*)\n```/.exec(card.kind === 'text' ? card.text : '');
  assert.ok(block, 'a fenced block');
  assert.equal(JSON.parse(block[1]!).type, 'card');
  const plain = offlineTurn([{ role: 'system', content: 'You are Tarvex.' }, { role: 'user', content: 'Show me a card about my week' }], tools);
  assert.ok(plain.kind === 'text' && !plain.text.includes('openui-lang'), 'not without the instructions');

  const submitted = 'Create a task from this form\n\nContext: offline card\n\nForm data:\n{\n  "title": "Book flights"\n}';
  assert.deepEqual(offlineTurn([system, { role: 'user', content: submitted }], tools), { kind: 'tool', name: 'manage_task', args: { action: 'create', title: 'Book flights' } });
  const empty = offlineTurn([system, { role: 'user', content: submitted.replace('Book flights', '') }], tools);
  assert.equal(empty.kind, 'text', 'an empty form makes no task');
});

test('the offline model reads a question and the words to search for, in the language it is asked in', async () => {
  const { offlineQuestion } = await import('../src/offlineModel.ts');
  const cases: Array<[string, unknown]> = [
    ['What does the quarterly report say about the budget?', { query: 'quarterly report budget', language: 'en' }],
    ['Find the delivery date of the Lisbon order', { query: 'delivery date Lisbon order', language: 'en' }],
    ["what's the deadline", { query: 'deadline', language: 'en' }],
    ['O que o relatório diz sobre o orçamento?', { query: 'relatório orçamento', language: 'pt-BR' }],
    ['Qual é o prazo do contrato?', { query: 'prazo contrato', language: 'pt-BR' }],
    ['Procure a data de entrega', { query: 'data entrega', language: 'pt-BR' }],
    ['Read my docs and tell me what you find.', { query: '', language: 'en' }],
    ['Leia meus documentos e diga o que encontrar.', { query: '', language: 'pt-BR' }],
    ['How can you help me?', null],
    ['How are you?', null],
    ['Thanks, that was helpful.', null],
    ['Hello there', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(offlineQuestion(text), want, text);

  // A turn that asks about the documents without a subject is asked what to look for, in its language.
  const { offlineTurn } = await import('../src/offlineModel.ts');
  const tools = [{ name: 'search_knowledge' }];
  assert.deepEqual(offlineTurn([{ role: 'user', content: 'Read my docs and tell me what you find.' }], tools), { kind: 'text', text: 'Tell me what to look for in your documents, and I will search your context store for it.' });
  assert.match(JSON.stringify(offlineTurn([{ role: 'user', content: 'Leia meus documentos e diga o que encontrar.' }], tools)), /Diga o que devo procurar/);
});

test("a chat turn with files attached is read by the user's words, not by the note that lists the files", async () => {
  const { offlineTurn } = await import('../src/offlineModel.ts');
  const tools = [{ name: 'search_knowledge' }, { name: 'manage_task' }];
  const attached = (words: string) => `${words}\n\n[Attached knowledge files — use search_knowledge target=attachments:t1]\n- agenda.txt: /w/attachments/agenda.txt`;
  const cases: Array<[string, unknown]> = [
    // The files are what the turn brings: they are searched, by the words asked about when there are any.
    ['Hello from the road', { kind: 'tool', name: 'search_knowledge', args: { query: '', target: 'attachments:t1' } }],
    ['When is the Orion launch?', { kind: 'tool', name: 'search_knowledge', args: { query: 'Orion launch', target: 'attachments:t1' } }],
    ['search_knowledge {"query":"harbour"}', { kind: 'tool', name: 'search_knowledge', args: { query: 'harbour' } }],
    ['Crie uma tarefa: revisar a pauta', { kind: 'tool', name: 'manage_task', args: { action: 'create', title: 'Revisar a pauta' } }],
  ];
  for (const [words, want] of cases) assert.deepEqual(offlineTurn([{ role: 'user', content: attached(words) }], tools), want, words);
  assert.deepEqual(offlineTurn([{ role: 'user', content: 'Hello from the road' }], tools), { kind: 'text', text: 'Offline model reply to: Hello from the road' }, 'no files, no search');

  // The answer quotes each file found, where it speaks of the words, else from its opening.
  const { offlineAttachmentsAnswer } = await import('../src/offlineModel.ts');
  const results = (...found: Array<[string, string]>) => JSON.stringify({ results: found.map(([title, content], i) => ({ id: `att${i}`, title, content, score: 0.5 })) });
  const long = `${'Intro words here. '.repeat(40)}The gate opens at nine. ${'Closing words. '.repeat(40)}`;
  const quoted = offlineAttachmentsAnswer('gate', results(['notes.md', long], ['agenda.txt', 'Monday:\n  stand-up']), 'en')!;
  assert.match(quoted, /^Here is what the attached files say about "gate":\n\n- From "notes\.md": "….*The gate opens at nine\..*…"\n- From "agenda\.txt": "Monday: stand-up"$/);
  assert.ok(quoted.split('\n')[2]!.length < 430, 'a long file is cut around its words');
  assert.equal(offlineAttachmentsAnswer('', results(), 'pt-BR'), 'Não encontrei nenhum arquivo anexado para ler.');
  assert.equal(offlineAttachmentsAnswer('', 'not json', 'en'), null);
});

test('the answer from a search names and quotes the entries that hold a searched word, and says so when none does', async () => {
  const { offlineSearchAnswer, passageOf } = await import('../src/offlineModel.ts');
  const results = (...found: Array<[string, string]>) => JSON.stringify({ results: found.map(([title, content], i) => ({ id: `e${i}`, title, content, score: 0.5 })) });
  const report = ['Q3 report.pdf', 'Intro. The budget for 2027 is 4.2 million euros,\nup from last year. Staff grew.'] as [string, string];
  const unrelated = ['Shopping', 'Milk, eggs and bread.'] as [string, string];
  assert.equal(
    offlineSearchAnswer('budget', results(unrelated, report), 'en'),
    'Here is what your context store says about "budget":\n\n- From "Q3 report.pdf": "The budget for 2027 is 4.2 million euros, up from last year."',
  );
  assert.equal(offlineSearchAnswer('zebra', results(unrelated, report), 'en'), 'I searched your context store for "zebra" and found nothing about it.');
  assert.equal(offlineSearchAnswer('zebra', results(), 'pt-BR'), 'Procurei "zebra" no seu repositório de contexto e não encontrei nada sobre isso.');
  assert.equal(offlineSearchAnswer('orçamento', results(['', 'Resumo. O orcamento de 2027 é de 4,2 milhões.']), 'pt-BR'), 'Veja o que seu repositório de contexto diz sobre "orçamento":\n\n- De "uma entrada sem título": "O orcamento de 2027 é de 4,2 milhões."');
  assert.equal(offlineSearchAnswer('budget', 'not json', 'en'), null, 'a result it cannot read is quoted as any other');

  // A long sentence is cut around the word, and marked where it was cut.
  const long = `${'word '.repeat(60)}the budget is here ${'more '.repeat(60)}end.`;
  const passage = passageOf(long, ['budget']);
  assert.ok(passage.startsWith('…') && passage.endsWith('…') && passage.includes('the budget is here'), passage);
  assert.ok(passage.length <= 242, `${passage.length} characters`);
});

test("a tool's result is answered in the turn's language, a task as a sentence, a short Portuguese turn in Portuguese", async () => {
  const { offlineTurn, turnLanguage } = await import('../src/offlineModel.ts');
  const turn = (said: string, name: string, args: unknown, result: string) =>
    offlineTurn(
      [
        { role: 'user', content: said },
        { role: 'assistant', content: '', tool_calls: [{ id: 'c1', type: 'function', function: { name, arguments: JSON.stringify(args) } }] },
        { role: 'tool', tool_call_id: 'c1', content: result },
      ] as never,
      [{ name }],
    );
  const made = JSON.stringify({ task: { id: 't1', title: 'Dentista', status: 'open' } });
  const cases: Array<[string, string, unknown, string, string]> = [
    ['Create a task to call the dentist', 'manage_task', { action: 'create', title: 'Dentista' }, made, 'I created the task "Dentista".'],
    ['Crie uma tarefa: dentista', 'manage_task', { action: 'create', title: 'Dentista' }, made, 'Criei a tarefa "Dentista".'],
    ['Conclua a tarefa, por favor', 'manage_task', { action: 'complete', id: 't1' }, made, 'Marquei a tarefa "Dentista" como concluída.'],
    ['show my tasks', 'manage_task', { action: 'list' }, JSON.stringify({ tasks: [{ title: 'A' }, { title: 'B' }], total: 2 }), 'Your tasks: "A", "B".'],
    ['oi, tudo bem?', 'lookup', {}, 'ok', 'A ferramenta lookup retornou: ok'],
    ['hello', 'lookup', {}, 'ok', 'The tool lookup returned: ok'],
  ];
  for (const [said, name, args, result, want] of cases) assert.deepEqual(turn(said, name, args, result), { kind: 'text', text: want }, said);
  for (const short of ['Olá!', 'Bom dia', 'Obrigado', 'Sim, por favor']) assert.equal(turnLanguage(short), 'pt-BR', short);
  for (const english of ['Hello!', 'Thanks', 'Yes please', 'What is on my list today?']) assert.equal(turnLanguage(english), 'en', english);
});
