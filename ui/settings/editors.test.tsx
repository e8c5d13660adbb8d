// The provider and model editors over a simulated window: the dialog's add-and-assign, the catalogue section's
// forms and provider test against a fake agent server, and the role lists.
import { cleanup, configure, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AIModelsSection } from './aiModelsSection';
import { ModelsCatalogSection } from './modelsCatalogSection';
import { renderSettings } from './testing/renderSettings';

configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 20_000 });
afterEach(cleanup);

const click = (name: string | RegExp, root: HTMLElement = document.body) => fireEvent.click(within(root).getByRole('button', { name }));
const type = (label: string, value: string, root: HTMLElement = document.body) => fireEvent.change(within(root).getByLabelText(label), { target: { value } });

describe('dialog "Add provider & model"', () => {
  it('adds a custom endpoint with one model, uses it for every role and keeps the key masked', async () => {
    const r = await renderSettings(<AIModelsSection onOpenCatalog={() => undefined} />);
    click(await screen.findByRole('button', { name: 'Add provider' }).then((b) => b.textContent!));
    const dialog = await screen.findByRole('dialog');
    const confirm = within(dialog).getByRole('button', { name: 'Add & use for all' }) as HTMLButtonElement;
    expect((within(dialog).getByLabelText('Base URL') as HTMLInputElement).value).toBe('https://api.openai.com/v1');
    expect(confirm.disabled).toBe(true);
    type('Provider name', ' LM Studio ', dialog);
    type('API key', 'lm-key-123', dialog);
    type('Base URL', 'http://127.0.0.1:1234/v1', dialog);
    type('Model name', 'Llama', dialog);
    type('Model ID', 'llama3.2', dialog);
    expect((within(dialog).getByLabelText('API key') as HTMLInputElement).type).toBe('password');
    fireEvent.click(confirm);
    await screen.findByText('Provider and model added');
    const ai = r.state().config.services!.ai;
    const provider = ai.providers.find((p: any) => p.name === 'LM Studio');
    const model = ai.models.find((m: any) => m.providerId === provider.id);
    expect(provider).toMatchObject({ kind: 'custom', apiKey: 'lm-key-123', baseURL: 'http://127.0.0.1:1234/v1' });
    expect(model).toMatchObject({ name: 'Llama', modelId: 'llama3.2', temperature: 0.7, maxTokens: 4096, isDeletable: true });
    expect(ai.assignments).toMatchObject({ defaultModel: model.id, actionsModel: model.id, chatModel: model.id, contextAI: model.id, whatsappModel: model.id });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    // Never on the native relay in the clear.
    expect(r.hub.wire.join('\n')).not.toContain('lm-key-123');
  });

  it('a provider on this computer needs no key: the dialog and the section both add one without it', async () => {
    const r = await renderSettings(<AIModelsSection onOpenCatalog={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Add provider' }));
    const dialog = await screen.findByRole('dialog');
    for (const [label, value] of [
      ['Provider name', 'Ollama'],
      ['Base URL', 'http://127.0.0.1:11434/v1'],
      ['Model name', 'Qwen'],
      ['Model ID', 'qwen3'],
    ]) type(label!, value!, dialog);
    click('Add & use for all', dialog);
    await screen.findByText('Provider and model added');
    expect(r.state().config.services!.ai.providers.find((p: any) => p.name === 'Ollama')).toMatchObject({ kind: 'custom', apiKey: '', baseURL: 'http://127.0.0.1:11434/v1' });
    cleanup();
    const s = await renderSettings(<ModelsCatalogSection />);
    const add = await screen.findByRole('button', { name: 'Add Provider' });
    type('Provider Name', 'Gateway');
    type('Base URL', 'http://127.0.0.1:8080/v1');
    fireEvent.click(add);
    await screen.findByText('Provider "Gateway" created successfully!');
    expect(s.state().config.services!.ai.providers.find((p: any) => p.name === 'Gateway')).toMatchObject({ apiKey: '' });
  });

  it('a base URL that does not parse creates nothing', async () => {
    const r = await renderSettings(<AIModelsSection onOpenCatalog={() => undefined} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Add provider' }));
    const dialog = await screen.findByRole('dialog');
    for (const [label, value] of [
      ['Provider name', 'X'],
      ['API key', 'k'],
      ['Base URL', 'not a url'],
      ['Model name', 'M'],
      ['Model ID', 'm'],
    ]) type(label!, value!, dialog);
    click('Add & use for all', dialog);
    await screen.findByText('Please enter a valid Base URL');
    expect(r.state().config.services!.ai.providers).toHaveLength(1);
  });

  it('roles that differ show the note and the sync button, which sets them all to the Action model', async () => {
    const r = await renderSettings(<AIModelsSection onOpenCatalog={() => undefined} />);
    await r.state().config.updateAIConfig({ assignments: { chatModel: 'tarvex-smart' } });
    await screen.findByText('Roles use different models. Changing the default above updates all three.');
    click('Sync to Action model');
    await waitFor(() => expect(r.state().config.services!.ai.assignments).toMatchObject({ chatModel: 'tarvex-fast', whatsappModel: 'tarvex-fast', contextAI: 'tarvex-fast' }));
    expect(screen.queryByText('Sync to Action model')).toBeNull();
  });
});

describe('section "Models & Providers"', () => {
  it('adds a provider after checking its fields, tests it through the agent server and deletes it', async () => {
    const r = await renderSettings(<ModelsCatalogSection />, {
      arrange: (a) => (a.connectionTest = { success: false, error: { message: 'HTTP 401', kind: 'auth', status: 401, providerMessage: 'Invalid API Key' } }),
    });
    const add = (await screen.findByRole('button', { name: 'Add Provider' })) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    type('Provider Name', 'Groq');
    type('API Key', 'gsk-1');
    type('Base URL', 'https://api.groq.com/openai/v1');
    fireEvent.click(add);
    await screen.findByText('Provider "Groq" created successfully!');
    const row = screen.getByText('Groq').closest('li')! as HTMLElement;
    expect(within(row).getByText('https://api.groq.com/openai/v1')).toBeTruthy();
    click('Test connection', row);
    await screen.findByText('Provider test failed: Groq did not accept the API key. Check the key of Groq in Settings → Models & Providers. (HTTP 401 · Invalid API Key)');
    expect(r.agent.requests.at(-1)).toMatchObject({ path: '/api/agents/test-connection', body: { modelConfig: { kind: 'custom', modelId: '', apiKey: 'gsk-1', baseURL: 'https://api.groq.com/openai/v1' } } });
    r.agent.connectionTest = { success: true };
    click('Test connection', row);
    await screen.findByText('Provider connection successful!');
    click('Delete provider', row);
    await waitFor(() => expect(screen.queryByText('Groq')).toBeNull());
  });

  it('built-ins show the badge and no test or delete button', async () => {
    await renderSettings(<ModelsCatalogSection />);
    const providers = await screen.findByRole('list', { name: 'Providers' });
    expect(within(providers).getByText('Tarvex AI')).toBeTruthy();
    expect(within(providers).queryByRole('button')).toBeNull();
    const models = screen.getByRole('list', { name: 'Available Models' });
    expect(within(models).getAllByText('Built-in')).toHaveLength(4);
    expect(within(models).queryByRole('button')).toBeNull();
    expect(within(models).getByText('Tarvex AI • whisper-large-v3-turbo')).toBeTruthy();
  });

  it("the built-in provider takes the account key, masked, stored on leaving the field", async () => {
    const r = await renderSettings(<ModelsCatalogSection />);
    const field = (await screen.findByLabelText('Account key')) as HTMLInputElement;
    expect(field.type).toBe('password');
    fireEvent.change(field, { target: { value: ' acct-77 ' } });
    fireEvent.blur(field);
    await waitFor(() => expect(r.state().config.services?.ai?.providers?.find((p: { id: string }) => p.id === 'tarvex-provider')?.apiKey).toBe('acct-77'));
  });

  it('in Portuguese the forms carry their Portuguese texts', async () => {
    await renderSettings(<ModelsCatalogSection />, { locale: 'pt-BR' });
    expect(await screen.findByLabelText('Chave da conta')).toBeTruthy();
    await screen.findByText('Modelos e provedores');
    expect(screen.getByRole('button', { name: 'Adicionar provedor' })).toBeTruthy();
    expect(screen.getByText('Adicionar novo modelo')).toBeTruthy();
  });
});
