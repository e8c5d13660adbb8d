// The extensions section against a fake agent server: add, edit and remove skills and MCP servers, the test of a
// server, and the confirmation of a local command line.
import { cleanup, configure, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ExtensionsSection } from './extensionsSection';
import { renderSettings } from './testing/renderSettings';

configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 20_000 });
afterEach(cleanup);

const EXT = '/api/extensions';
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }));
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('skills', () => {
  it('adds a skill from the template, edits it and removes it after the confirmation', async () => {
    const r = await renderSettings(<ExtensionsSection />);
    await screen.findByText('No user skills yet.');
    click('Add skill');
    expect((screen.getByLabelText('SKILL.md') as HTMLTextAreaElement).value).toContain('name: my-skill');
    expect((screen.getByLabelText('Identifier') as HTMLInputElement).value).toBe('Created from name');
    type('Name', 'code-review');
    click('Save skill');
    await screen.findByText('Skill saved');
    await screen.findByText('code-review');
    expect(r.agent.calls('POST', `${EXT}/skills`)[0]!.body).toMatchObject({ skill: { id: '', name: 'code-review' } });

    click(/^Edit$/);
    expect((screen.getByLabelText('Name') as HTMLInputElement).readOnly).toBe(true);
    type('SKILL.md', '# Review\n');
    click('Save skill');
    await waitFor(() => expect(r.agent.calls('PUT', `${EXT}/skills/code-review`)).toHaveLength(1));
    expect(r.agent.skills[0]!.content).toBe('# Review\n');

    click('Remove skill');
    expect(r.confirms).toEqual(['Remove code-review?']);
    await screen.findByText('No user skills yet.');
    expect(r.agent.calls('DELETE', `${EXT}/skills/code-review`)).toHaveLength(1);
  });

  it('a failed save keeps the editor open with what was typed', async () => {
    const r = await renderSettings(<ExtensionsSection />);
    await screen.findByText('No user skills yet.');
    r.agent.extensionsFail.saveSkill = { status: 400, body: { error: 'name taken' } };
    click('Add skill');
    type('Name', 'dup');
    click('Save skill');
    await screen.findByText('Could not save skill');
    await screen.findByText('name taken');
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('dup');
  });
});

describe('MCP servers', () => {
  it('saves a new HTTP server disabled, with the variable name only; tests and removes it', async () => {
    const r = await renderSettings(<ExtensionsSection />);
    await screen.findByText('No user MCP servers yet.');
    click('Add MCP');
    type('Name', 'Docs');
    type('MCP URL', 'https://mcp.example.com/mcp');
    type('Authorization environment variable (optional)', '  DOCS_TOKEN ');
    click('Save MCP');
    await screen.findByText('MCP saved');
    expect(r.agent.calls('POST', `${EXT}/mcps`)[0]!.body).toEqual({
      mcp: { id: '', name: 'Docs', enabled: false, transport: 'http', url: 'https://mcp.example.com/mcp', headers: { Authorization: 'DOCS_TOKEN' } },
    });
    const card = (await screen.findByText('Docs')).closest('li')!;
    expect(within(card as HTMLElement).getByText('Disabled')).toBeTruthy();
    fireEvent.click(within(card as HTMLElement).getByRole('button', { name: 'Test' }));
    await screen.findByText('Connected: 3 tools, 1 resources, 0 prompts');
    r.agent.mcpTests.set('mcp-1', { ok: false, error: 'connection refused', toolCount: 0, resourceCount: 0, promptCount: 0 });
    fireEvent.click(within(card as HTMLElement).getByRole('button', { name: 'Test' }));
    await screen.findByText('connection refused');
    click('Remove MCP');
    await screen.findByText('No user MCP servers yet.');
  });

  it('a changed local command is shown whole for confirmation before it is saved; a refusal sends nothing', async () => {
    const r = await renderSettings(<ExtensionsSection />, {
      arrange: (a) => (a.mcps = [{ id: 'fs', name: 'Files', enabled: true, transport: 'stdio', command: 'npx', args: ['-y', 'files-server'], headers: {} }]),
    });
    await screen.findByText('Files');
    click(/^Edit$/);
    type('Arguments (one per line)', '-y\n\n   @acme/files server  \n');
    click('Save MCP');
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('npx -y "@acme/files server"')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(r.agent.calls('PUT', `${EXT}/mcps/fs`)).toHaveLength(0);
    click('Save MCP');
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Save and allow' }));
    await screen.findByText('MCP saved');
    expect(r.agent.calls('PUT', `${EXT}/mcps/fs`)[0]!.body).toEqual({
      mcp: { id: 'fs', name: 'Files', enabled: true, transport: 'stdio', command: 'npx', args: ['-y', '@acme/files server'], headers: {} },
    });
  });

  it('an unchanged local command saves without asking again', async () => {
    const r = await renderSettings(<ExtensionsSection />, {
      arrange: (a) => (a.mcps = [{ id: 'fs', name: 'Files', enabled: false, transport: 'stdio', command: 'npx', args: ['-y', 'files-server'] }]),
    });
    await screen.findByText('Files');
    click(/^Edit$/);
    click('Save MCP');
    await screen.findByText('MCP saved');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(r.agent.calls('PUT', `${EXT}/mcps/fs`)).toHaveLength(1);
  });

  it('a list that cannot be loaded says so', async () => {
    await renderSettings(<ExtensionsSection />, { arrange: (a) => (a.down = 'Failed to fetch') });
    await screen.findByText('Could not load extensions');
    await screen.findByText('Failed to fetch');
  });
});
