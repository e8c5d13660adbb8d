// The settings page: the navigation's sections in order, each drawing its heading in both languages, the autostart
// state read on opening, and the card shown without settings.
import { cleanup, configure, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SettingsPage } from './settingsPage';
import { renderSettings } from './testing/renderSettings';

configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });
afterEach(cleanup);

const cases = {
  en: {
    nav: 'Settings categories',
    sections: ['AI Models', 'Models & Providers', 'Embedding', 'Transcription', 'Dictionary', 'Shortcuts', 'App', 'Integrations', 'Skills & MCP', 'About & Data'],
    headings: ['AI Models', 'Models & Providers', 'Embedding Service', 'Transcription Service', 'Dictionary', 'Keyboard Shortcuts', 'App Settings', 'Integrations', 'Skills & MCP', 'About & Data'],
  },
  'pt-BR': {
    nav: 'Categorias de configurações',
    sections: ['Modelos de IA', 'Modelos e provedores', 'Embeddings', 'Transcrição', 'Dicionário', 'Atalhos', 'Aplicativo', 'Integrações', 'Skills e MCP', 'Sobre e dados'],
    headings: ['Modelos de IA', 'Modelos e provedores', 'Serviço de embeddings', 'Serviço de transcrição', 'Dicionário', 'Atalhos de teclado', 'Configurações do aplicativo', 'Integrações', 'Skills e MCP', 'Sobre e dados'],
  },
};

describe('settings page', () => {
  it.each(Object.entries(cases))('every section opens with its heading (%s)', async (locale, texts) => {
    const r = await renderSettings(<SettingsPage />, { locale });
    const nav = await screen.findByRole('navigation', { name: texts.nav });
    const buttons = within(nav).getAllByRole('button');
    expect(buttons.map((b) => b.textContent)).toEqual(texts.sections);
    for (let i = 0; i < buttons.length; i += 1) {
      fireEvent.click(buttons[i]!);
      expect(buttons[i]!.getAttribute('aria-current')).toBe('page');
      expect((await screen.findAllByRole('heading', { level: 2 }))[0]!.textContent).toBe(texts.headings[i]);
    }
    // Opening the page reads the autostart state; a cloud source stops the warm local engine.
    const cmds = r.hub.invocations.map((c) => c.cmd);
    expect(cmds).toContain('plugin:autostart|is_enabled');
    expect(cmds).toContain('parakeet_shutdown_warm');
  });

  it('the start-with-Windows switch shows the plugin\'s state', async () => {
    await renderSettings(<SettingsPage initialSection="app" />, { commands: { 'plugin:autostart|is_enabled': () => true } });
    const toggle = await screen.findByRole('switch', { name: 'Start with Windows' });
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('true'));
  });

  it('stays on its section when the interface changes language, and comes back to it', async () => {
    const r = await renderSettings(<SettingsPage />, { followStoreLocale: true });
    fireEvent.click(within(await screen.findByRole('navigation', { name: cases.en.nav })).getByRole('button', { name: 'App' }));
    await screen.findByRole('heading', { level: 2, name: 'App Settings' });
    await r.state().language.setLocale('pt-BR');
    await screen.findByRole('heading', { level: 2, name: 'Configurações do aplicativo' });
    expect(within(screen.getByRole('navigation', { name: cases['pt-BR'].nav })).getByRole('button', { name: 'Aplicativo' }).getAttribute('aria-current')).toBe('page');
  });

  it('without settings only the missing-configuration card shows', async () => {
    await renderSettings(<SettingsPage />, { noServices: true });
    await screen.findByText('Service Configuration Missing');
    expect(screen.queryByRole('navigation')).toBeNull();
  });
});
