// Locale rule, lookup and fallback, the locale loader and the language picker.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ids } from '../../locales/ids';
import { detectLocale, localeFromLanguage } from './locale';
import { LanguagePicker } from './languagePicker';
import { LocaleLoader } from './localeLoader';
import { RichMessage, useMessages } from './messages';
import { createRuntime, registerCatalog, translate, type Catalog } from './runtime';

// Catalogs load by dynamic import, which can take a while when the whole suite runs at once.
configure({ asyncUtilTimeout: 5000 });
afterEach(cleanup);

describe('locale rule', () => {
  it.each([
    ['pt-BR', 'pt-BR'],
    ['pt-PT', 'pt-BR'],
    ['pt', 'pt-BR'],
    ['en-GB', 'en'],
    ['en-US', 'en'],
    ['es-ES', 'en'],
    ['', 'en'],
    [undefined, 'en'],
    [null, 'en'],
  ])('%s gives %s', (language, locale) => {
    expect(localeFromLanguage(language)).toBe(locale);
  });

  it('takes the primary language, else the first listed, else English', () => {
    expect(detectLocale({ language: 'pt-PT', languages: ['en-US'] })).toBe('pt-BR');
    expect(detectLocale({ language: '', languages: ['pt-BR', 'en'] })).toBe('pt-BR');
    expect(detectLocale({ language: 'en-GB', languages: ['pt-BR'] })).toBe('en');
    expect(detectLocale({ languages: [] })).toBe('en');
    expect(detectLocale(undefined)).toBe('en');
    const unreadable = Object.defineProperty({}, 'language', {
      get() {
        throw new Error('blocked');
      },
    });
    expect(detectLocale(unreadable)).toBe('en');
  });
});

const failed = 'FAILED'; // ids of test messages
const catalog: Catalog = {
  [failed]: ['Failed to process ', ['0'], ' file(s).'],
  AGO: [['minutes'], 'm ago'],
  COUNT: ['You have ', ['count'], ' items in ', ['lng']],
  LITERAL: ['Keep {{name}}, $t(other) and {0} as written'],
  TIP: ['<0>Tip:</0> You can customize these shortcuts in Settings → Shortcuts. Make them work with your existing workflow.'],
};

describe('lookup', () => {
  const rt = createRuntime();
  registerCatalog(rt, 'en', catalog);

  it.each([
    [failed, [3], 'Failed to process 3 file(s).'],
    [failed, undefined, 'Failed to process  file(s).'],
    [failed, { 0: 'two' }, 'Failed to process two file(s).'],
    ['AGO', { minutes: 5 }, '5m ago'],
    ['AGO', {}, 'm ago'],
    ['COUNT', { count: 2, lng: 'pt-BR' }, 'You have 2 items in pt-BR'],
    ['LITERAL', { name: 'x', 0: 'y' }, 'Keep {{name}}, $t(other) and {0} as written'],
    ['+BWEds', undefined, '+BWEds'],
  ] as const)('%s with %j', (id, values, text) => {
    expect(translate(rt, id, values as never)).toBe(text);
  });

  it('shows ids when the active locale has no catalog, without falling back to English', async () => {
    await rt.changeLanguage('pt-BR');
    expect(translate(rt, failed, [3])).toBe(failed);
    await rt.changeLanguage('en');
  });

  it('merges a second catalog into the one held', () => {
    const own = createRuntime();
    registerCatalog(own, 'en', { A: ['one'], B: ['two'] });
    registerCatalog(own, 'en', { B: ['deux'], C: ['trois'] });
    expect(['A', 'B', 'C'].map((id) => translate(own, id))).toEqual(['one', 'deux', 'trois']);
  });
});

function Texts() {
  const t = useMessages();
  return (
    <div>
      <p data-testid="next">{t(ids.onboarding.next)}</p>
      <p data-testid="step">{t(ids.onboarding.step)}</p>
    </div>
  );
}

describe('locale loader', () => {
  it('draws its children only once the catalog is active, and follows locale changes', async () => {
    const rt = createRuntime();
    const setLoading = vi.fn();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const load = vi.fn(async (locale: string) => {
      const module = locale === 'pt-BR' ? await import('../../locales/pt-BR/messages') : await import('../../locales/en/messages');
      if (locale === 'en') await gate;
      return module.messages;
    });
    const view = render(
      <LocaleLoader locale="en" setLoading={setLoading} instance={rt} load={load}>
        <Texts />
      </LocaleLoader>,
    );
    expect(screen.getByText('Loading language...')).toBeTruthy();
    expect(screen.queryByTestId('next')).toBeNull();
    expect(setLoading).toHaveBeenLastCalledWith(true);
    await act(async () => release());
    expect((await screen.findByTestId('next')).textContent).toBe('Next');
    expect(setLoading).toHaveBeenLastCalledWith(false);

    view.rerender(
      <LocaleLoader locale="pt-BR" setLoading={setLoading} instance={rt} load={load}>
        <Texts />
      </LocaleLoader>,
    );
    await waitFor(() => expect(screen.getByTestId('next').textContent).toBe('Próximo'));
    expect(screen.getByTestId('step').textContent).toBe('Passo');
    expect(rt.language).toBe('pt-BR');
    expect(setLoading.mock.calls.map((c) => c[0])).toEqual([true, false, true, false]);
  });

  it('loads only the catalog of the current locale', async () => {
    const load = vi.fn(async () => ({}) as Catalog);
    render(
      <LocaleLoader locale="pt-BR" instance={createRuntime()} load={load}>
        <Texts />
      </LocaleLoader>,
    );
    await screen.findByTestId('next');
    expect(load.mock.calls).toEqual([['pt-BR']]);
  });

  it.each([
    ['an empty catalog', async () => ({})],
    ['a failed load', async () => Promise.reject(new Error('offline'))],
  ])('shows ids with %s', async (_, load) => {
    render(
      <LocaleLoader locale="pt-BR" instance={createRuntime()} load={load as () => Promise<Catalog>}>
        <Texts />
      </LocaleLoader>,
    );
    expect((await screen.findByTestId('next')).textContent).toBe(ids.onboarding.next);
  });

  it('keeps the last requested locale when an earlier load finishes late', async () => {
    const rt = createRuntime();
    let releaseEn!: () => void;
    const slowEn = new Promise<void>((r) => (releaseEn = r));
    const load = async (locale: string) => {
      if (locale === 'en') await slowEn;
      return (locale === 'en' ? await import('../../locales/en/messages') : await import('../../locales/pt-BR/messages')).messages;
    };
    const view = render(
      <LocaleLoader locale="en" instance={rt} load={load}>
        <Texts />
      </LocaleLoader>,
    );
    view.rerender(
      <LocaleLoader locale="pt-BR" instance={rt} load={load}>
        <Texts />
      </LocaleLoader>,
    );
    expect((await screen.findByTestId('next')).textContent).toBe('Próximo');
    await act(async () => releaseEn());
    expect(screen.getByTestId('next').textContent).toBe('Próximo');
    expect(rt.language).toBe('pt-BR');
  });
});

describe('rich message', () => {
  it('wraps the numbered tag in the given element', async () => {
    const rt = createRuntime();
    render(
      <LocaleLoader locale="en" instance={rt} load={async () => catalog}>
        <p data-testid="tip">
          <RichMessage id="TIP" components={{ 0: <strong /> }} />
        </p>
      </LocaleLoader>,
    );
    const tip = await screen.findByTestId('tip');
    expect(tip.querySelector('strong')?.textContent).toBe('Tip:');
    expect(tip.textContent).toBe(
      'Tip: You can customize these shortcuts in Settings → Shortcuts. Make them work with your existing workflow.',
    );
  });
});

describe('language picker', () => {
  async function renderPicker(currentLocale: string, isLoading: boolean) {
    const setLocale = vi.fn();
    render(
      <LocaleLoader locale={currentLocale} instance={createRuntime()}>
        <LanguagePicker currentLocale={currentLocale} isLoading={isLoading} setLocale={setLocale} />
      </LocaleLoader>,
    );
    const button = await screen.findByRole('button');
    return { button, setLocale };
  }
  const open = (button: HTMLElement) => {
    button.focus();
    fireEvent.keyDown(button, { key: 'Enter' });
  };

  it('shows the current option and changes to the other one', async () => {
    const { button, setLocale } = await renderPicker('en', false);
    expect(button.getAttribute('aria-label')).toBe('Language');
    expect(button.textContent).toContain('🇺🇸');
    expect(button.textContent).toContain('English');
    open(button);
    const items = await screen.findAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual(['🇺🇸EnglishCurrent', '🇧🇷Português (Brasil)']);
    fireEvent.click(items[1]!);
    await waitFor(() => expect(setLocale).toHaveBeenCalledWith('pt-BR'));
    expect(setLocale).toHaveBeenCalledTimes(1);
  });

  it('does nothing for the current locale', async () => {
    const { button, setLocale } = await renderPicker('pt-BR', false);
    expect(button.textContent).toContain('Português (Brasil)');
    open(button);
    const items = await screen.findAllByRole('menuitem');
    expect(items[1]!.textContent).toContain('Atual');
    fireEvent.click(items[1]!);
    await Promise.resolve();
    expect(setLocale).not.toHaveBeenCalled();
  });

  it('is disabled while a change is under way', async () => {
    const { button, setLocale } = await renderPicker('en', true);
    expect((button as HTMLButtonElement).disabled).toBe(true);
    open(button);
    expect(screen.queryAllByRole('menuitem')).toEqual([]);
    expect(setLocale).not.toHaveBeenCalled();
  });
});
