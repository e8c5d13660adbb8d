// The hint rules as data (ids, texts in both languages, buttons) and the matching of windows to rules.
import { describe, expect, it } from 'vitest';
import { messages as en } from '../locales/en/messages';
import { messages as pt } from '../locales/pt-BR/messages';
import { catalogText, findHintRule, HINT_ACTION_LABELS, HINT_RULES, hintActionLabel, hintTextsFor } from './hintRules';

describe('the rule table', () => {
  it('has 38 rules with unique ids, every text in both languages and the three buttons', () => {
    expect(HINT_RULES).toHaveLength(38);
    expect(new Set(HINT_RULES.map((r) => r.id)).size).toBe(38);
    for (const r of HINT_RULES) {
      for (const id of [r.copy, r.seedPrompt, r.automatePrompt]) {
        expect(catalogText(en, id), `${r.id} en`).toBeTruthy();
        expect(catalogText(pt, id), `${r.id} pt-BR`).toBeTruthy();
      }
      expect(r.actions.map((a) => [a.id, a.label, a.primary ?? false])).toEqual([
        ['help', 'Help me', true],
        ['automate', 'Automate it', false],
        ['never_again', 'Never show again', false],
      ]);
      expect(r.appIncludes.length).toBeGreaterThan(0);
    }
    for (const id of Object.values(HINT_ACTION_LABELS)) expect([catalogText(en, id), catalogText(pt, id)].every(Boolean)).toBe(true);
  });

  it('gives the texts and labels of the locale', () => {
    const rule = HINT_RULES.find((r) => r.id === 'outlook-compose')!;
    expect(hintTextsFor(rule, pt)).toMatchObject({
      copy: 'Quer ajuda para escrever ou responder este email?',
      actions: [{ id: 'help', label: 'Me ajuda' }, { id: 'automate', label: 'Automatizar' }, { id: 'never_again', label: 'Não mostrar de novo' }],
    });
    expect(hintTextsFor(rule, en).seedPrompt).toBe('Help me write or respond to this email. Use the attached screenshot of the compose window as context. Draft a clear reply I can paste.');
    expect(hintActionLabel({ id: 'dismiss' }, pt)).toBe('Dispensar');
    expect(hintActionLabel({ id: 'other', label: 'Own' }, pt)).toBe('Own');
    expect(hintActionLabel({ id: 'other' }, pt)).toBe('other');
  });
});

const win = (app_name: string, window_title: string) => ({ app_name, window_title });

describe('matching a window', () => {
  it.each([
    ['Gmail compose in a browser', win('chrome.exe', 'Compose - Gmail'), 'gmail-compose'],
    ['the same title outside a browser', win('notes.exe', 'Compose - Gmail'), null],
    ['an Outlook compose window', win('OUTLOOK.EXE', 'Untitled - Message (HTML)'), 'outlook-compose'],
    ['Outlook message and inbox together', win('outlook.exe', 'Message - Inbox'), null],
    ['seller central', win('msedge.exe', 'Seller Central - Inventory'), 'marketplace-listing'],
    ['seller central at the checkout', win('msedge.exe', 'Seller Central checkout'), null],
    ['a marketplace group needs all its words', win('chrome.exe', 'Edit product - Shopee'), 'marketplace-listing'],
    ['LinkedIn messaging', win('firefox.exe', 'Messaging | LinkedIn'), 'linkedin-messaging'],
    ['a LinkedIn post', win('firefox.exe', 'Start a post | LinkedIn'), 'linkedin-post'],
    ['Notion desktop with only untitled', win('Notion.exe', 'Untitled'), null],
    ['a Notion page', win('Notion.exe', 'Untitled - Notion'), 'notion-page'],
    ['Slack sales is excluded', win('slack.exe', 'Slack | Sales'), null],
    ['the program itself', win('tarvex.exe', 'Compose - Gmail'), null],
    ['a title naming the program', win('chrome.exe', 'Tarvex - Compose - Gmail'), null],
    ['a substring of an app name matches', win('netflix.exe', 'Book1.xlsx'), 'excel-workbook'],
    ['nothing known', win('calc.exe', 'Calculator'), null],
  ])('%s', (_n, window, expected) => {
    expect(findHintRule(window)?.id ?? null).toBe(expected);
  });

  it('skips a dismissed rule and offers the next one that matches', () => {
    const w = win('chrome.exe', 'Compose - Gmail - Google Calendar');
    expect(findHintRule(w)?.id).toBe('gmail-compose');
    expect(findHintRule(w, ['gmail-compose'])?.id).toBe('calendar-event');
    expect(findHintRule({ app_name: null, window_title: undefined })).toBeNull();
  });
});
